// Member names matched to record fields: exactly, or under simple case folding.

#include <utf8proc.h>

#include "protocol/json.h"
#include "protocol/json_utf8.h"

namespace murmelo::json {

namespace {

// Simple case folding of one code point (the C and S mappings of Unicode's
// case folding table). utf8proc folds by the C and F mappings: where F gives
// several code points, the S mapping, when there is one, is the lower-case
// form, except for U+0130, which has none (only the Turkic T mapping) and
// folds to itself, as the dotless i does.
utf8proc_int32_t fold(utf8proc_int32_t c) {
    utf8proc_int32_t folded[4];
    int last = 0;
    auto count = utf8proc_decompose_char(c, folded, 4, UTF8PROC_CASEFOLD, &last);
    if (count == 1) return folded[0];
    if (count <= 0 || c == 0x0130) return c;
    return utf8proc_tolower(c);
}

bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto x = internal::nextCodePoint(a, i), y = internal::nextCodePoint(b, j);
        if (x != y && fold(x) != fold(y)) return false;
    }
    return i == a.size() && j == b.size();
}

}  // namespace

size_t matchField(std::string_view member, std::initializer_list<std::string_view> fields) {
    size_t index = 0;
    for (auto field : fields) {
        if (field == member) return index;
        ++index;
    }
    index = 0;
    for (auto field : fields) {
        if (equalFold(field, member)) return index;
        ++index;
    }
    return fields.size();
}

}  // namespace murmelo::json
