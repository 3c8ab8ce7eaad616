#pragma once

// How app/ reports a failure: a Failure carries the one line to print, whole,
// and the exit code the program ends with. A step that makes something returns
// Result<T>, a step that only may fail returns Status; whoever decides to end
// the program prints the line (report() in startup.h) and returns the code.
//
//     Result<std::unique_ptr<Thing>> made = makeThing(...);
//     if (!made) return made.failure();     // passed up unchanged
//     use(**made);

#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "app/exit_code.h"

namespace app {

struct Failure {
    std::string line;  // one line, without its newline
    int exitCode = kExitSetUpFailed;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }

    // Only when ok().
    T& operator*() { return std::get<0>(state_); }
    const T& operator*() const { return std::get<0>(state_); }
    T* operator->() { return &std::get<0>(state_); }
    const T* operator->() const { return &std::get<0>(state_); }

    // Only when !ok().
    const Failure& failure() const { return std::get<1>(state_); }

private:
    std::variant<T, Failure> state_;
};

// Success, or a failure with its line.
class [[nodiscard]] Status {
public:
    Status() = default;
    Status(Failure failure) : failure_(std::move(failure)) {}

    bool ok() const { return !failure_; }
    explicit operator bool() const { return ok(); }

    // Only when !ok().
    const Failure& failure() const { return *failure_; }

private:
    std::optional<Failure> failure_;
};

}  // namespace app
