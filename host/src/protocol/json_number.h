#pragma once

// The value of a number's text, which the reader hands over unconverted.

#include <cstddef>
#include <limits>

namespace murmelo::json::internal {

// A number beyond the range of a double is kept as NaN, which no JSON text
// can otherwise produce; a field that uses it fails, an ignored one does not.
constexpr double outOfRange = std::numeric_limits<double>::quiet_NaN();

inline bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a JSON number's text: correctly rounded; underflow gives zero
// or a subnormal, as it should; overflow gives outOfRange.
double numberValue(const char* text, std::size_t size);

// The end of a number token that is well formed by the JSON grammar, or
// nullptr; integerDigits and exponent (saturated) describe it.
const char* scanNumber(const char* at, const char* end, std::size_t& integerDigits, long& exponent);

}  // namespace murmelo::json::internal
