#pragma once

// UTF-8 as the JSON reader and writer walk it.

#include <cstddef>
#include <string_view>

#include <utf8proc.h>

namespace murmelo::json::internal {

// The next code point of a text, U+FFFD for an invalid byte, which it skips.
utf8proc_int32_t nextCodePoint(std::string_view text, std::size_t& at);

}  // namespace murmelo::json::internal
