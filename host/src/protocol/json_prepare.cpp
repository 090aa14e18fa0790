#include "protocol/json_prepare.h"

#include <cstring>

#include "protocol/json_number.h"
#include "protocol/json_scan.h"

namespace murmelo::json::internal {

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\uXXXX" escape at text[at], or -1.
int escapedUnit(const char* text, size_t size, size_t at) {
    if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

}  // namespace

// Every backslash in a string starts an escape, so walking from one to the
// next, two characters at least at a time, stays in step. Text that is no
// JSON is left for the reader to refuse; up to where the reader refuses it,
// this pass and the reader agree on where every string begins and ends.
void prepareText(char* text, size_t size, size_t skipFrom, size_t valueLimit, PreparedText& prepared) {
    char* const end = text + size;
    char* p = text;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            char* content = ++p;
            bool plain = true;
            while (p < end) {
                char* stop = findStringStop(p, end);
                if (stop == end) {
                    p = end;
                    break;
                }
                if (*stop == '"') {
                    if (plain && stop > content && static_cast<size_t>(stop - content) >= skipFrom) {
                        prepared.skipped.push_back({content, stop, *content});
                        *content = '"';
                    }
                    p = stop + 1;
                    break;
                }
                plain = false;
                if (isControl(*stop)) {
                    p = stop + 1;
                    continue;
                }
                char* backslash = stop;
                size_t at = static_cast<size_t>(backslash - text);
                int unit = escapedUnit(text, size, at);
                if (unit < 0xD800 || unit > 0xDFFF) {
                    p = backslash + 2;
                    continue;
                }
                int following = escapedUnit(text, size, at + 6);
                if (unit <= 0xDBFF && following >= 0xDC00 && following <= 0xDFFF) {
                    p = backslash + 12;  // a proper pair
                    continue;
                }
                std::memcpy(backslash + 2, "fffd", 4);
                p = backslash + 6;
            }
            continue;
        }
        if (c == '-' || isDigit(c)) {
            // Only a whole run of number characters that is one well-formed
            // number is touched: "--1e999" must stay as wrong as it is.
            char* runEnd = p;
            while (runEnd < end && (isDigit(*runEnd) || *runEnd == '-' || *runEnd == '+' || *runEnd == '.' ||
                                    *runEnd == 'e' || *runEnd == 'E'))
                ++runEnd;
            size_t integerDigits = 0;
            long exponent = 0;
            size_t length = static_cast<size_t>(runEnd - p);
            if (scanNumber(p, runEnd, integerDigits, exponent) == runEnd &&
                (integerDigits >= 300 || exponent >= 300)) {
                if (prepared.setAside.size() < valueLimit) prepared.setAside.push_back({p, numberValue(p, length)});
                *p = '0';
                std::memset(p + 1, ' ', length - 1);
            }
            p = runEnd;
            continue;
        }
        ++p;
    }
}

}  // namespace murmelo::json::internal
