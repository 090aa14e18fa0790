// Writing nodes as JSON text.

#include "protocol/json.h"

#include <charconv>
#include <cmath>
#include <string>
#include <type_traits>

#include "protocol/json_utf8.h"

namespace murmelo::json {

void writeString(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t at = 0, plainFrom = 0;
    auto flush = [&](size_t upTo) { out.append(text.data() + plainFrom, upTo - plainFrom); };
    while (at < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const char* escape = nullptr;
            switch (byte) {
                case '"': escape = "\\\""; break;
                case '\\': escape = "\\\\"; break;
                case '\b': escape = "\\b"; break;
                case '\f': escape = "\\f"; break;
                case '\n': escape = "\\n"; break;
                case '\r': escape = "\\r"; break;
                case '\t': escape = "\\t"; break;
                default: break;
            }
            // "<", ">" and "&" are escaped so that the text is safe inside HTML.
            bool unicodeEscape = byte < 0x20 || byte == '<' || byte == '>' || byte == '&';
            if (escape || unicodeEscape) {
                flush(at);
                if (escape) {
                    out += escape;
                } else {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                }
                plainFrom = at + 1;
            }
            ++at;
            continue;
        }
        size_t begin = at;
        auto c = internal::nextCodePoint(text, at);
        bool invalid = c == 0xFFFD && at == begin + 1;
        if (invalid || c == 0x2028 || c == 0x2029) {
            flush(begin);
            out += invalid ? "\\ufffd" : (c == 0x2028 ? "\\u2028" : "\\u2029");
            plainFrom = at;
        }
    }
    flush(at);
    out += '"';
}

Status writeDouble(double value, std::string& out) {
    if (!std::isfinite(value)) return invalidInput("json: unsupported value: " + std::to_string(value));
    char buffer[64];
    double magnitude = std::fabs(value);
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (exponent) {
        // "1e-07" becomes "1e-7": the exponent keeps its sign but no leading zeros.
        auto e = text.find('e');
        out.append(text.substr(0, e + 2));
        auto digits = text.substr(e + 2);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        out.append(digits);
    } else {
        out.append(text);
    }
    return {};
}

Status encode(const Node& node, std::string& out) {
    return std::visit(
        [&out](const auto& value) -> Status {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                char buffer[24];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
                out.append(buffer, result.ptr);
            } else if constexpr (std::is_same_v<T, double>) {
                return writeDouble(value, out);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writeString(value, out);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                for (size_t i = 0; i < value.size(); ++i) {
                    if (i) out += ',';
                    if (auto status = encode(value[i], out); !status) return status;
                }
                out += ']';
            } else {
                // Map and Record differ only in where their order comes from.
                const auto& members = [&]() -> const auto& {
                    if constexpr (std::is_same_v<T, Map>) return value;
                    else return value.fields;
                }();
                out += '{';
                bool first = true;
                for (const auto& [key, member] : members) {
                    if (!first) out += ',';
                    first = false;
                    writeString(key, out);
                    out += ':';
                    if (auto status = encode(member, out); !status) return status;
                }
                out += '}';
            }
            return {};
        },
        node.value);
}

Result<std::string> encode(const Node& node) {
    std::string out;
    if (auto status = encode(node, out); !status) return std::unexpected(status.error());
    return out;
}

}  // namespace murmelo::json
