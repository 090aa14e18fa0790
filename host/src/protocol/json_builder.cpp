#include "protocol/json_builder.h"

#include <algorithm>
#include <charconv>

#include "protocol/json_number.h"

namespace murmelo::json::internal {

bool DocumentBuilder::RawNumber(const char* text, rapidjson::SizeType length, bool) {
    if (!counted()) return false;
    auto aside = std::lower_bound(setAside_.begin(), setAside_.end(), text,
                                  [](const SetAsideNumber& n, const char* at) { return n.position < at; });
    if (aside != setAside_.end() && aside->position == text) return document_.Double(aside->value);
    const char* end = text + length;
    if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
        std::int64_t signedValue = 0;
        auto parsed = std::from_chars(text, end, signedValue);
        if (parsed.ec == std::errc() && parsed.ptr == end) return document_.Int64(signedValue);
        std::uint64_t unsignedValue = 0;
        parsed = std::from_chars(text, end, unsignedValue);
        if (parsed.ec == std::errc() && parsed.ptr == end) return document_.Uint64(unsignedValue);
    }
    return document_.Double(numberValue(text, length));
}

void DocumentBuilder::unskip(const char* text, rapidjson::SizeType& length) {
    auto skipped = std::lower_bound(skipped_.begin(), skipped_.end(), text,
                                    [](const SkippedString& s, const char* at) { return s.content < at; });
    if (skipped == skipped_.end() || skipped->content != text) return;
    *skipped->closingQuote = '\0';
    length = static_cast<rapidjson::SizeType>(skipped->closingQuote - skipped->content);
}

}  // namespace murmelo::json::internal
