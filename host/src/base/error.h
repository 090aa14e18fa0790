#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murmelo {

// What kind of failure an error is, for the code that has to act on it. The
// text is for people and is never compared to decide what to do.
enum class ErrorKind {
    Failed,        // anything else: the system or a program said no
    Cancelled,     // the operation's context was cancelled before it finished
    TimedOut,      // the operation's deadline passed before it finished
    InvalidInput,  // what the caller handed over cannot be used as it is
    NotFound,      // what the operation needs is not there
};

// An error carries the text that reaches the user, a fixed sentence of the
// system or the platform's own words, and its kind.
struct Error {
    std::string text;
    ErrorKind kind = ErrorKind::Failed;

    bool is(ErrorKind other) const { return kind == other; }
};

template <class T>
using Result = std::expected<T, Error>;

// For operations whose only outcome is success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
    return std::unexpected(Error{std::move(text), kind});
}

inline std::unexpected<Error> invalidInput(std::string text) {
    return fail(ErrorKind::InvalidInput, std::move(text));
}

}  // namespace murmelo
