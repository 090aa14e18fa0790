#include "compare/words.h"

#include <utf8proc.h>

#include <array>

namespace murmelo {

namespace {

// Entry n is the word for n.
constexpr std::array<std::string_view, 21> numberWords = {
    "zero",    "one",     "two",     "three",     "four",     "five",     "six",
    "seven",   "eight",   "nine",    "ten",       "eleven",   "twelve",   "thirteen",
    "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

constexpr std::string_view rightSingleQuote = "\xE2\x80\x99";

constexpr std::array<bool, 128> asciiWordBytes = [] {
    std::array<bool, 128> table{};
    for (int b = 0; b < 128; ++b)
        table[b] = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
    return table;
}();

// One character of the text: its byte length (1 for a byte that does not
// start valid UTF-8) and whether it is a word character.
struct Char {
    std::size_t length;
    bool word;
};

bool isWordCodePoint(utf8proc_int32_t c) {
    switch (utf8proc_category(c)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
        return true;
    default:
        return c == '_';
    }
}

// Decodes the character at `at`, which must be inside the text.
inline Char charAt(std::string_view text, std::size_t at) {
    auto b = static_cast<unsigned char>(text[at]);
    if (b < 0x80) return {1, asciiWordBytes[b]};
    utf8proc_int32_t c;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) return {1, false};
    return {static_cast<std::size_t>(length), isWordCodePoint(c)};
}

// The end of the run of word characters that starts at `at`.
inline std::size_t runEnd(std::string_view text, std::size_t at) {
    while (at < text.size()) {
        Char c = charAt(text, at);
        if (!c.word) break;
        at += c.length;
    }
    return at;
}

// Finds the first word at or after `from`. A word is as long as it can be:
// every run is taken whole, and an apostrophe joins only when a word
// character follows it.
bool nextWord(std::string_view text, std::size_t from, WordSpan& span) {
    std::size_t at = from;
    while (at < text.size()) {
        Char c = charAt(text, at);
        if (c.word) break;
        at += c.length;
    }
    if (at >= text.size()) return false;
    std::size_t begin = at;
    at = runEnd(text, at);
    while (at + 1 < text.size() && text[at] == '\'') {
        Char c = charAt(text, at + 1);
        if (!c.word) break;
        at = runEnd(text, at + 1 + c.length);
    }
    span = {begin, at};
    return true;
}

}  // namespace

std::vector<WordSpan> wordSpans(std::string_view text) {
    std::vector<WordSpan> spans;
    WordSpan span;
    std::size_t from = 0;
    while (nextWord(text, from, span)) {
        spans.push_back(span);
        from = span.End;
    }
    return spans;
}

bool holdsWord(std::string_view text) {
    // Any word character is the start of a word.
    for (std::size_t at = 0; at < text.size();) {
        Char c = charAt(text, at);
        if (c.word) return true;
        at += c.length;
    }
    return false;
}

std::string normalizeApostrophes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = text.find(rightSingleQuote, from)) != std::string_view::npos;) {
        out.append(text, from, at - from);
        out.push_back('\'');
        from = at + rightSingleQuote.size();
    }
    out.append(text, from);
    return out;
}

std::size_t normalizedLength(std::string_view text) {
    std::size_t length = text.size();
    for (std::size_t at = 0; (at = text.find(rightSingleQuote, at)) != std::string_view::npos;
         at += rightSingleQuote.size())
        length -= rightSingleQuote.size() - 1;
    return length;
}

namespace {

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

// Appends the text lower-cased, and with U+2019 made an apostrophe if asked.
// Stretches of ASCII, the usual case, are copied and lowered in place.
void appendLowered(std::string_view text, bool apostrophes, std::string& out) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t ascii = at;
        while (ascii < text.size() && static_cast<unsigned char>(text[ascii]) < 0x80) ++ascii;
        std::size_t from = out.size();
        out.append(text, at, ascii - at);
        for (std::size_t k = from; k < out.size(); ++k) out[k] = asciiLower(out[k]);
        at = ascii;
        if (at == text.size()) break;

        if (apostrophes && text.substr(at, rightSingleQuote.size()) == rightSingleQuote) {
            out.push_back('\'');
            at += rightSingleQuote.size();
            continue;
        }
        utf8proc_int32_t c;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (length <= 0) {
            out.push_back(text[at]);
            ++at;
            continue;
        }
        utf8proc_uint8_t encoded[4];
        auto written = utf8proc_encode_char(utf8proc_tolower(c), encoded);
        out.append(reinterpret_cast<const char*>(encoded), static_cast<std::size_t>(written));
        at += static_cast<std::size_t>(length);
    }
}

}  // namespace

std::string lowerCase(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    appendLowered(text, false, out);
    return out;
}

LoweredWords lowerWords(std::string_view text) {
    // Normalising apostrophes first and lower-casing after, in one pass:
    // neither step makes a byte sequence that the other would change.
    LoweredWords lowered;
    lowered.Text.reserve(text.size());
    appendLowered(text, true, lowered.Text);
    lowered.Spans.reserve(lowered.Text.size() / 4 + 1);
    WordSpan span;
    std::size_t from = 0;
    while (nextWord(lowered.Text, from, span)) {
        lowered.Spans.push_back(span);
        from = span.End;
    }
    return lowered;
}

std::vector<std::string> tokenize(std::string_view text) {
    LoweredWords lowered = lowerWords(text);
    std::vector<std::string> words;
    words.reserve(lowered.Spans.size());
    for (std::size_t k = 0; k < lowered.Spans.size(); ++k) words.emplace_back(lowered.word(k));
    return words;
}

std::string_view spelling(std::string_view word) {
    // Only the canonical base-10 forms of 0 to 20 are spelled: one digit, or
    // two without a leading zero. A sign, a leading zero, non-ASCII digits or
    // a larger value all leave the word as it is.
    if (word.empty() || word.size() > 2) return word;
    int value = 0;
    for (char digit : word) {
        if (digit < '0' || digit > '9') return word;
        value = value * 10 + (digit - '0');
    }
    if (word.size() == 2 && word[0] == '0') return word;
    if (value > 20) return word;
    return numberWords[static_cast<std::size_t>(value)];
}

}  // namespace murmelo
