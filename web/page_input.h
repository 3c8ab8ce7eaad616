#pragma once

// The page's keyboard as an event source: keydown and keyup on the window,
// translated by KeyTranslator; F11 and Alt+Enter toggle fullscreen. The
// browser runs the handlers while the demo's loop has given it its turn (see
// CanvasScreen), so pending() only looks at what they queued.

#include <deque>
#include <memory>

#include "platform/input.h"
#include "web/page_keys.h"

namespace web {

class PageEventSource final : public platform::EventSource {
public:
    PageEventSource();            // starts listening
    ~PageEventSource() override;  // stops
    PageEventSource(const PageEventSource&) = delete;
    PageEventSource& operator=(const PageEventSource&) = delete;

    bool pending() override { return !events_.empty(); }
    std::optional<platform::InputEvent> next() override;

    // Handles one key event; true when the page took it (its default action is prevented).
    bool keyEvent(const PageKey& key, bool pressed);

private:
    KeyTranslator translator_;
    std::deque<platform::InputEvent> events_;
};

// Fullscreen on or off, for the page's root element.
void toggleFullscreen();

}  // namespace web
