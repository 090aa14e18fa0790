#pragma once

// The host's one notion of a word, shared by the recogniser's texts and the
// reference transcript: a run of letters, numbers and underscores, optionally
// continued by apostrophe groups ("don't", "rock'n'roll"). Letters and numbers
// are the Unicode general categories L and N. A byte that is not part of valid
// UTF-8 is never a word character, so it always ends a word.

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace murmelo {

// A word's byte range in the text it was found in: [Begin, End).
struct WordSpan {
    std::size_t Begin = 0;
    std::size_t End = 0;
};

// All successive words of the text, left to right; each search resumes where
// the previous word ended, so the spans never overlap.
std::vector<WordSpan> wordSpans(std::string_view text);

// Whether the text holds at least one word.
bool holdsWord(std::string_view text);

// The text with every U+2019 RIGHT SINGLE QUOTATION MARK made an ASCII
// apostrophe, so that typographic and plain apostrophes join words alike.
std::string normalizeApostrophes(std::string_view text);

// The byte length that normalizeApostrophes gives: each U+2019 (3 bytes)
// becomes one byte.
std::size_t normalizedLength(std::string_view text);

// The text with the simple Unicode lower-case mapping applied to every
// character; bytes that are not valid UTF-8 are copied unchanged.
std::string lowerCase(std::string_view text);

// The lower-case words of a text, in order; empty when it holds none.
std::vector<std::string> tokenize(std::string_view text);

// What tokenize finds, without a string per word: the text with apostrophes
// normalised and lower-cased, and the spans of its words in it.
struct LoweredWords {
    std::string Text;
    std::vector<WordSpan> Spans;
    std::string_view word(std::size_t k) const {
        return std::string_view(Text).substr(Spans[k].Begin, Spans[k].End - Spans[k].Begin);
    }
};
LoweredWords lowerWords(std::string_view text);

// The English word for a numeral 0 to 20 written in canonical form ("7" gives
// "seven"), so that a digit and its spelled form compare equal; any other word
// is given back unchanged. The result views either a static table or the
// argument.
std::string_view spelling(std::string_view word);

}  // namespace murmelo
