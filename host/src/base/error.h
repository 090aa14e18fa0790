#pragma once

#include <expected>
#include <string>
#include <utility>

namespace murmelo {

// An error carries the text that reaches the user: a fixed sentence of the
// system, or the platform's own words.
struct Error {
    std::string text;
};

template <class T>
using Result = std::expected<T, Error>;

// For operations whose only outcome is success or an error.
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) {
    return std::unexpected(Error{std::move(text)});
}

}  // namespace murmelo
