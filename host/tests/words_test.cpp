/*
 * Checks the rules by which text is cut into words and words are compared: lower-casing,
 * apostrophes, word boundaries and the spelling of small numbers. Most tests walk a table of
 * inputs and expected results, so a new rule is usually one more row. The tests share no state and
 * can run in any order. Taken together they show that tokenizing treats U+2019 as an apostrophe
 * while the plain span search does not, so code that uses the span search must normalise its text
 * first.
 */
#include "compare/words.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace murmelo {
namespace {

using Words = std::vector<std::string>;

struct TokenizeCase {
    std::string text;
    Words words;
};

TEST(Tokenize, GivesTheLowerCaseWordsInOrder) {
    // Where a literal is split, as in "ab\xFF" "cd", the split is needed: a hex escape takes in
    // every hex digit that follows it, so c and d would become part of the escape.
    const TokenizeCase cases[] = {
        {"Don\u2019t STOP\u2014rock'n'roll!", {"don't", "stop", "rock'n'roll"}},
        {"U.S.A.", {"u", "s", "a"}},
        {"twenty-one", {"twenty", "one"}},
        {"3.5%", {"3", "5"}},
        {"'Tis the dogs' bone", {"tis", "the", "dogs", "bone"}},
        {"snake_case", {"snake_case"}},
        {"x\u00B2", {"x\u00B2"}},
        {"", {}},
        {" , . ; ! ? \u2014 \u2026 ", {}},
        {"'", {}},
        {"it''s a'b' ''c", {"it", "s", "a'b", "c"}},
        {"don\u2018t", {"don", "t"}},           // only U+2019 joins, not U+2018
        {"I\u2019m \u2019twas", {"i'm", "twas"}},
        {"_", {"_"}},
        {"\u00C9COLE Stra\u00DFe", {"\u00E9cole", "stra\u00DFe"}},
        {"\u0130STANBUL", {"istanbul"}},          // the simple mapping: one character for one
        {"\u03A3\u0391\u03A3", {"\u03C3\u03B1\u03C3"}},  // no final-sigma rule
        {"\u216B", {"\u217B"}},                   // a letter number, lower-cased
        {"\u0663\u0664", {"\u0663\u0664"}},       // Arabic-Indic digits are numbers
        {"cafe\u0301s", {"cafe", "s"}},           // a combining mark is no word character
        {"\u65E5\u672C\u8A9E\u3067", {"\u65E5\u672C\u8A9E\u3067"}},
        {"thumbs\U0001F44Dup", {"thumbs", "up"}},
        {"ab\xFF" "cd", {"ab", "cd"}},            // invalid bytes end a word
        {"a\xE2\x80", {"a"}},                    // a cut-off sequence is no character
        {"a\xED\xA0\x80" "b", {"a", "b"}},       // nor is an encoded surrogate
        {"a\xC0\xAF" "b", {"a", "b"}},           // nor an overlong form
        {"KELVIN \u212A", {"kelvin", "k"}},
        {"tab\tnew\nline", {"tab", "new", "line"}},
    };
    for (const auto& c : cases) EXPECT_EQ(tokenize(c.text), c.words) << c.text;
}

TEST(LowerWords, GivesTheLoweredTextAndTheSpansOfItsWords) {
    // The spans index the lowered text, not the input. Here U+2019 shrinks from three bytes to
    // one, so offsets into the original would be wrong from the first word on.
    LoweredWords lowered = lowerWords("Don\u2019t STOP\u2014\u00C9T\u00C9!");
    EXPECT_EQ(lowered.Text, "don't stop\u2014\u00E9t\u00E9!");
    ASSERT_EQ(lowered.Spans.size(), 3u);
    EXPECT_EQ(lowered.word(0), "don't");
    EXPECT_EQ(lowered.word(1), "stop");
    EXPECT_EQ(lowered.word(2), "\u00E9t\u00E9");
    EXPECT_TRUE(lowerWords("").Spans.empty());
}

// Lower-casing never turns a word character into another kind of character
// or back, so matching before or after lower-casing finds the same words.
TEST(LowerCase, KeepsEveryCharacterOnItsSideOfTheWordPattern) {
    // Goes through all of Unicode rather than samples, since a single character that changed sides
    // would make the two orders of work find different words.
    for (char32_t c = 0; c < 0x110000; ++c) {
        // Surrogates have no valid UTF-8 form; encoding them would only test invalid bytes.
        if (c >= 0xD800 && c < 0xE000) continue;
        std::string text;
        // Encode c as UTF-8.
        if (c < 0x80) {
            // The count form gives a string of one byte even for U+0000.
            text = std::string(1, static_cast<char>(c));
        } else if (c < 0x800) {
            text = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else if (c < 0x10000) {
            // For example, U+2019 becomes E2 80 99.
            text = {static_cast<char>(0xE0 | (c >> 12)), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            text = {static_cast<char>(0xF0 | (c >> 18)), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
        }
        // An assertion that ends the test at the first failure, so that a broken rule does not
        // print up to a million messages.
        ASSERT_EQ(holdsWord(text), holdsWord(lowerCase(text))) << "U+" << std::hex << static_cast<std::uint32_t>(c);
    }
}

struct SpanCase {
    std::string text;
    // Byte offsets, begin included and end excluded: in " Hello, world." the first word is 1 to 6
    // and the comma sits at 6.
    std::vector<std::pair<std::size_t, std::size_t>> spans;
};

TEST(WordSpans, GivesByteRangesOfTheUnchangedText) {
    const SpanCase cases[] = {
        {" Hello, world.", {{1, 6}, {8, 13}}},
        {"", {}},
        {"don't", {{0, 5}}},
        {"don\u2019t", {{0, 3}, {6, 7}}},  // typographic apostrophes are normalised by the caller
        {"\u00C9t\u00E9 x", {{0, 5}, {6, 7}}},
        {"a'", {{0, 1}}},
        {"'a'b''c'", {{1, 4}, {6, 7}}},
        {"3.5", {{0, 1}, {2, 3}}},
        {"\xFF\xFE" "a", {{2, 3}}},
    };
    for (const auto& c : cases) {
        std::vector<std::pair<std::size_t, std::size_t>> spans;
        for (auto span : wordSpans(c.text)) spans.emplace_back(span.Begin, span.End);
        EXPECT_EQ(spans, c.spans) << c.text;
        // The yes-or-no question must agree with the search: it is true exactly when at least one
        // span exists.
        EXPECT_EQ(holdsWord(c.text), !c.spans.empty()) << c.text;
    }
}

TEST(HoldsWord, SeesAnyWordCharacter) {
    const std::pair<std::string, bool> cases[] = {
        {",", false}, {"!?", false}, {".", false}, {"'", false}, {" ", false},  {"\xFF", false},
        {"\u2019", false}, {"a", true},  {"3", true},  {"_", true},  {" 3.5", true}, {"\u00B2", true},
        {"\u0301", false}, {"\U0001F44D", false},
    };
    for (const auto& [text, holds] : cases) EXPECT_EQ(holdsWord(text), holds) << text;
}

TEST(NormalizeApostrophes, ReplacesOnlyTheRightSingleQuotationMark) {
    EXPECT_EQ(normalizeApostrophes("don\u2019t \u2018x\u2019"), "don't \u2018x'");
    EXPECT_EQ(normalizeApostrophes(""), "");
    EXPECT_EQ(normalizeApostrophes("\u2019\u2019"), "''");
    // The length is in bytes after normalising: four bytes in, two out.
    EXPECT_EQ(normalizedLength("\u2019t"), 2u);
    EXPECT_EQ(normalizedLength(" don"), 4u);
    EXPECT_EQ(normalizedLength("\u2019\u2019"), 2u);
    // The first two bytes of a cut-off U+2019 are not replaced and still count as two.
    EXPECT_EQ(normalizedLength("\xE2\x80"), 2u);
}

TEST(LowerCase, MapsCharacterByCharacterAndKeepsInvalidBytes) {
    // The result can be shorter than the input: U+0130 goes from two bytes to one, U+212A from
    // three to one.
    EXPECT_EQ(lowerCase("ABC xyz \u00C0\u0130\u212A"), "abc xyz \u00E0ik");
    EXPECT_EQ(lowerCase("A\xFF" "B\xE2\x80"), "a\xFF" "b\xE2\x80");
}

TEST(Spelling, SpellsOnlyCanonicalNumeralsUpToTwenty) {
    // A sign, a leading zero, a space or a trailing letter leaves the word as it is. The
    // twenty-digit number is beyond 64 bits and must also come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"0", "zero"},   {"7", "seven"},   {"10", "ten"},     {"13", "thirteen"}, {"20", "twenty"},
        {"21", "21"},    {"07", "07"},     {"007", "007"},    {"00", "00"},       {"+7", "+7"},
        {"-0", "-0"},    {"-7", "-7"},     {"seven", "seven"}, {"1_000", "1_000"}, {"", ""},
        {"\u0667", "\u0667"},  // non-ASCII digits
        {"\uFF17", "\uFF17"},  // full-width seven
        {"99999999999999999999", "99999999999999999999"},
        {"7a", "7a"},    {" 7", " 7"},     {"100", "100"},
    };
    for (const auto& [word, spelled] : cases) EXPECT_EQ(spelling(word), spelled) << word;
}

TEST(Spelling, EntryNIsTheNumberWordForN) {
    std::istringstream table(
        "zero one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
        "sixteen seventeen eighteen nineteen twenty");
    int n = 0;
    for (std::string word; table >> word; ++n) EXPECT_EQ(spelling(std::to_string(n)), word);
    // Proves that the loop compared all the words from zero to twenty; an empty table would
    // otherwise pass.
    EXPECT_EQ(n, 21);
}

}  // namespace
}  // namespace murmelo
