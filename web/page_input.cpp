/*
 * Feeds a queue from key handlers on the window: onKey copies the browser's event into a PageKey,
 * keyEvent() has the translator decide what it means, and next() hands out queued events oldest
 * first.
 */
#include "web/page_input.h"

#include <emscripten/emscripten.h>
#include <emscripten/html5.h>

namespace web {
namespace {

EM_BOOL onKey(int type, const EmscriptenKeyboardEvent* event, void* user) {
    PageKey key;
    key.key = event->key;
    key.code = event->code;
    key.keyCode = event->keyCode;
    key.shift = event->shiftKey;
    key.control = event->ctrlKey;
    key.alt = event->altKey;
    key.meta = event->metaKey;
    key.repeat = event->repeat;
    auto* source = static_cast<PageEventSource*>(user);
    return source->keyEvent(key, type == EMSCRIPTEN_EVENT_KEYDOWN) ? EM_TRUE : EM_FALSE;
}

EM_JS(void, toggleFullscreenInPage, (), { Module.velmoraPage.toggleFullscreen(); });

}  // namespace

void toggleFullscreen() { toggleFullscreenInPage(); }

PageEventSource::PageEventSource() {
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, onKey);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, this, EM_TRUE, onKey);
}

PageEventSource::~PageEventSource() {
    // A null callback removes the handler; without this the browser would go on calling onKey with
    // a pointer to a destroyed object.
    emscripten_set_keydown_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
    emscripten_set_keyup_callback(EMSCRIPTEN_EVENT_TARGET_WINDOW, nullptr, EM_TRUE, nullptr);
}

std::optional<platform::InputEvent> PageEventSource::next() {
    if (events_.empty()) return std::nullopt;
    platform::InputEvent event = std::move(events_.front());
    events_.pop_front();
    return event;
}

bool PageEventSource::keyEvent(const PageKey& key, bool pressed) {
    KeyTranslation translation = translator_.translate(key, pressed);
    // The request runs inside the key's handler, which a browser asks of it.
    if (translation.toggleFullscreen) toggleFullscreen();
    // Queueing and handled are independent: an auto-repeated letter is handled but queues nothing,
    // while a first press of F5 queues an event without characters and keeps its browser action.
    if (translation.event) events_.push_back(std::move(*translation.event));
    return translation.handled;
}

}  // namespace web
