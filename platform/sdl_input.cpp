#include <SDL.h>

#include <deque>
#include <set>

#include "platform/sdl_screen.h"

namespace platform {
namespace {

// What the keyboard layout makes of a key, in the form the demo reads: the
// character it types, the control sequence of a cursor key, or nothing.
std::string charactersOf(const SDL_Keysym& key) {
    const SDL_Keycode sym = key.sym;
    switch (sym) {
        case SDLK_ESCAPE:
            return std::string(1, kEscapeCharacter);
        case SDLK_UP:
            return std::string{kControlSequenceIntroducer, 'A'};
        case SDLK_DOWN:
            return std::string{kControlSequenceIntroducer, 'B'};
        case SDLK_RIGHT:
            return std::string{kControlSequenceIntroducer, 'C'};
        case SDLK_LEFT:
            return std::string{kControlSequenceIntroducer, 'D'};
        // These keycodes are their ASCII control characters.
        case SDLK_RETURN:
        case SDLK_BACKSPACE:
        case SDLK_TAB:
        case SDLK_DELETE:
            return std::string(1, char(sym));
        default:
            break;
    }
    // Keycodes of printable keys are the unshifted character in the current
    // layout; Shift (or Caps Lock) only changes the case of letters here.
    if (sym >= 'a' && sym <= 'z') {
        const bool shifted = (key.mod & KMOD_SHIFT) != 0;
        const bool capsLock = (key.mod & KMOD_CAPS) != 0;
        return std::string(1, char(shifted != capsLock ? sym - 'a' + 'A' : sym));
    }
    if (sym >= ' ' && sym <= '~') return std::string(1, char(sym));
    return {};
}

bool isFullscreenToggle(const SDL_Keysym& key) {
    if (key.sym == SDLK_F11) return true;
    return (key.sym == SDLK_RETURN || key.sym == SDLK_KP_ENTER) && (key.mod & KMOD_ALT) != 0;
}

class SdlEventSource final : public EventSource {
public:
    explicit SdlEventSource(SdlScreen& screen) : screen_(screen) {}

    bool pending() override {
        drain();
        return !events_.empty();
    }

    std::optional<InputEvent> next() override {
        if (events_.empty()) drain();
        if (events_.empty()) return std::nullopt;
        InputEvent event = std::move(events_.front());
        events_.pop_front();
        return event;
    }

private:
    // Takes everything SDL has without waiting and keeps what we deliver.
    void drain() {
        SDL_PumpEvents();
        SDL_Event event;
        while (SDL_PollEvent(&event)) translate(event);
    }

    void translate(const SDL_Event& event) {
        switch (event.type) {
            case SDL_QUIT:
                addCloseRequest();
                break;
            case SDL_WINDOWEVENT:
                if (event.window.event == SDL_WINDOWEVENT_CLOSE) addCloseRequest();
                break;
            case SDL_KEYDOWN:
            case SDL_KEYUP: {
                const SDL_KeyboardEvent& key = event.key;
                if (key.repeat) break;
                const SDL_Scancode scancode = key.keysym.scancode;
                if (key.state == SDL_PRESSED && isFullscreenToggle(key.keysym)) {
                    screen_.toggleFullscreen();
                    swallowed_.insert(scancode);
                    break;
                }
                // The release of a toggle key goes too, even when Alt went up first.
                if (key.state == SDL_RELEASED &&
                    (swallowed_.erase(scancode) > 0 || key.keysym.sym == SDLK_F11))
                    break;
                InputEvent input;
                input.kind = InputEvent::Kind::Key;
                input.pressed = key.state == SDL_PRESSED;
                input.characters = charactersOf(key.keysym);
                input.rawCode = std::uint32_t(scancode);
                input.qualifier = key.keysym.mod;
                events_.push_back(std::move(input));
                break;
            }
            default:
                break;
        }
    }

    // Closing the only window brings both a window-close and a quit event.
    void addCloseRequest() {
        if (!events_.empty() && events_.back().kind == InputEvent::Kind::CloseRequest) return;
        InputEvent close;
        close.kind = InputEvent::Kind::CloseRequest;
        events_.push_back(close);
    }

    SdlScreen& screen_;
    std::deque<InputEvent> events_;
    std::set<SDL_Scancode> swallowed_;  // pressed as fullscreen toggles, not yet released
};

}  // namespace

std::unique_ptr<EventSource> createSdlEventSource(SdlScreen& screen) {
    return std::make_unique<SdlEventSource>(screen);
}

}  // namespace platform
