#pragma once

// A message port in the manner of an exec port: the display replies its
// notifications to it (possibly from another thread), the owner takes them.
// Replying sets the port's signal; waiting for the signal clears it.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>

namespace platform {

enum class DisplayNotification {
    SafeToDraw,  // the bitmap taken off the screen may be drawn into again
    Displayed,   // the newly shown bitmap is on screen
};

class MessagePort {
public:
    MessagePort() = default;
    MessagePort(const MessagePort&) = delete;
    MessagePort& operator=(const MessagePort&) = delete;

    // Queues a message and sets the signal.
    void reply(DisplayNotification message);
    // Takes the oldest message without waiting; nothing when the port is empty.
    std::optional<DisplayNotification> get();
    // Blocks until the signal is set, then clears it. Returns at once when it is set.
    void waitSignal();
    // Whether the signal is set; neither waits nor clears it.
    bool testSignal() const;
    // Messages waiting (for tests).
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable signalled_;
    std::deque<DisplayNotification> messages_;
    bool signal_ = false;
};

}  // namespace platform
