#include "protocol/json_number.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace murmelo::json::internal {

double numberValue(const char* text, size_t size) {
    double value = 0;
    auto [end, error] = std::from_chars(text, text + size, value);
    if (error == std::errc() && end == text + size) return value;
    if (error != std::errc::result_out_of_range) return outOfRange;
    // from_chars does not say which way the range was left; strtod does.
    std::string copy(text, size);
    value = std::strtod(copy.c_str(), nullptr);
    return std::isinf(value) ? outOfRange : value;
}

const char* scanNumber(const char* at, const char* end, size_t& integerDigits, long& exponent) {
    const char* p = at;
    if (p < end && *p == '-') ++p;
    const char* digits = p;
    if (p < end && *p == '0')
        ++p;
    else
        while (p < end && isDigit(*p)) ++p;
    integerDigits = static_cast<size_t>(p - digits);
    if (integerDigits == 0) return nullptr;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && isDigit(*p)) ++p;
        if (p == fraction) return nullptr;
    }
    exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* first = p;
        while (p < end && isDigit(*p)) {
            exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
            ++p;
        }
        if (p == first) return nullptr;
        if (negative) exponent = -exponent;
    }
    return p;
}

}  // namespace murmelo::json::internal
