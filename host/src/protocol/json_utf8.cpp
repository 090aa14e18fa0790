#include "protocol/json_utf8.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "protocol/json.h"

namespace murmelo::json {

namespace internal {

utf8proc_int32_t nextCodePoint(std::string_view text, size_t& at) {
    utf8proc_int32_t c;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) {
        at += 1;
        return 0xFFFD;
    }
    at += static_cast<size_t>(length);
    return c;
}

}  // namespace internal

namespace {

bool isValidUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        // Most text is ASCII: skip it eight bytes at a time.
        while (at + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (word & 0x8080808080808080ull) break;
            at += 8;
        }
        if (at >= text.size()) break;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        utf8proc_int32_t c;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (length <= 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

}  // namespace

std::string validUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t at = 0;
    while (at < text.size()) {
        size_t begin = at;
        auto c = internal::nextCodePoint(text, at);
        if (c == 0xFFFD && at == begin + 1 && static_cast<unsigned char>(text[begin]) >= 0x80)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(begin, at - begin));
    }
    return out;
}

}  // namespace murmelo::json
