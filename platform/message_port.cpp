/*
 * One mutex guards a queue and a signal that change separately: get() leaves the signal set, and
 * waitSignal() takes no message. Several replies can merge into one signal, so the owner empties
 * the queue after each wait.
 */
#include "platform/message_port.h"

namespace platform {

void MessagePort::reply(DisplayNotification message) {
    {
        std::lock_guard lock(mutex_);
        messages_.push_back(message);
        signal_ = true;
    }
    signalled_.notify_all();
}

std::optional<DisplayNotification> MessagePort::get() {
    std::lock_guard lock(mutex_);
    if (messages_.empty()) return std::nullopt;
    DisplayNotification message = messages_.front();
    messages_.pop_front();
    return message;
}

void MessagePort::waitSignal() {
    std::unique_lock lock(mutex_);
    // The predicate absorbs spurious wakeups and catches a reply made before the wait.
    signalled_.wait(lock, [this] { return signal_; });
    signal_ = false;
}

bool MessagePort::testSignal() const {
    std::lock_guard lock(mutex_);
    return signal_;
}

std::size_t MessagePort::size() const {
    std::lock_guard lock(mutex_);
    return messages_.size();
}

}  // namespace platform
