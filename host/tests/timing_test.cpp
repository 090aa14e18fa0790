/*
 * Checks how timedWords turns segments of text and their tokens into lower-case words with a
 * start, an end and a confidence. Tokens are matched to words by the bytes they cover in the
 * segment's text, and a running time passes from word to word and on to the next segment. The
 * tests build segments with the small helpers below and compare whole word lists, or append a
 * probe word whose start shows the running time left behind. Token times are in hundredths of a
 * second, segment ends in thousandths.
 */
#include "compare/timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murmelo {
namespace {

// A time of -1 marks a token without one; the tests for untimed tokens rely on this default.
CliToken token(std::string text, std::int64_t time = -1, double p = 0.0) { return {std::move(text), time, p}; }

Segment segment(std::string text, std::int64_t to, std::vector<CliToken> tokens, std::int64_t from = 0) {
    return {std::move(text), {from, to}, std::move(tokens)};
}

// Compares every field exactly: the times are the doubles that the divisions
// and maxima give, so no tolerance is needed.
void expectWords(const std::vector<TimedWord>& actual, const std::vector<TimedWord>& expected) {
    // A differing count leaves this helper at once, so the loop cannot index past the shorter
    // list.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("word " + std::to_string(i));
        EXPECT_EQ(actual[i].Text, expected[i].Text);
        EXPECT_EQ(actual[i].Start, expected[i].Start);
        EXPECT_EQ(actual[i].End, expected[i].End);
        EXPECT_EQ(actual[i].Confidence, expected[i].Confidence);
    }
}

// Appends a segment with one word that starts at the running time, so a test
// can read the running time left by the segments before it.
std::vector<Segment> thenProbe(std::vector<Segment> segments) {
    // Its token is untimed and its segment ends at 0, so the probe's end is lifted to its start
    // and both equal the running time.
    segments.push_back(segment(" probe", 0, {token(" probe", -1, 1.0)}));
    return segments;
}

const Segment helloWorld =
    segment(" Hello, world.", 1000,
            {token(" Hello", 50, 0.9), token(",", 55, 0.0), token(" world", 90, 0.8), token(".", 95, 0.0)});

TEST(TimedWords, NoSegmentsOrNoWordsGiveAnEmptyList) {
    EXPECT_TRUE(timedWords({}).empty());
    EXPECT_TRUE(timedWords({segment(" ...", 500, {token(" ...", 40, 0.5)})}).empty());
    EXPECT_TRUE(timedWords({segment("", 500, {})}).empty());
}

// "world" starts where "hello" ended, at 0.5, not at the comma's 0.55. The closing full stop then
// moves the running time from 0.9 to 0.95, where the probe starts.
TEST(TimedWords, HelloWorldAndTheRunningTimeAfterIt) {
    expectWords(timedWords(thenProbe({helloWorld})), {
                                                         {"hello", 0.0, 0.5, 0.9},
                                                         {"world", 0.5, 0.9, 0.8},
                                                         {"probe", 0.95, 0.95, 1.0},
                                                     });
}

// With no timed token the end falls back to the segment's 1250, giving 1.25. The mean is written
// as a sum and a division because the comparison is exact.
TEST(TimedWords, UntimedTokensGiveConfidenceAndTheSegmentEnd) {
    expectWords(timedWords({segment(" Yes", 1250, {token(" Y", -1, 0.5), token("es", -1, 0.1)})}),
                {{"yes", 0.0, 1.25, (0.5 + 0.1) / 2}});
}

// U+2019 comes out as a plain apostrophe. Both tokens overlap the one word, so it takes their mean
// and the later token's 0.42.
TEST(TimedWords, TypographicApostropheJoinsTheWord) {
    expectWords(timedWords({segment(" don\u2019t", 2000, {token(" don", 30, 0.9), token("\u2019t", 42, 0.7)})}),
                {{"don't", 0.0, 0.42, (0.9 + 0.7) / 2}});
}

// The point splits the text in two, but the single token covers both parts: "3" ends at 0.6,
// leaving "5" with no length.
TEST(TimedWords, OneTokenUnderTwoWordsCountsForBoth) {
    expectWords(timedWords({segment(" 3.5", 2000, {token(" 3.5", 60, 0.6)})}),
                {{"3", 0.0, 0.6, 0.6}, {"5", 0.6, 0.6, 0.6}});
}

// For "alpha" 80 is replaced by 60, giving 0.6; for "beta" 120 is replaced by 10, and 0.1 is
// lifted to its start of 0.6.
TEST(TimedWords, ALaterTimedTokenReplacesTheEnd) {
    // The end is the last overlapping timed token's time, not the latest one,
    // and never before the start.
    expectWords(timedWords({segment(" Alpha beta", 3000,
                                    {token(" Al", 80, 0.5), token("pha", 60, 0.5), token(" be", 120, 0.5),
                                     token("ta", 10, 0.5)})}),
                {{"alpha", 0.0, 0.6, 0.5}, {"beta", 0.6, 0.6, 0.5}});
}

TEST(TimedWords, TimesAreDividedNotMultiplied) {
    // These two checks prove that the chosen numbers tell a division from a multiplication;
    // without a difference the test would show nothing.
    ASSERT_NE(113 * 0.01, 1.13);
    ASSERT_NE(1001 * 0.001, 1.001);
    expectWords(timedWords({segment(" a b", 1001, {token(" a", 113, 1.0), token(" b", -1, 1.0)})}),
                {{"a", 0.0, 1.13, 1.0}, {"b", 1.13, 1.13, 1.0}});
    expectWords(timedWords({segment(" a", 1001, {token(" a", -1, 1.0)})}), {{"a", 0.0, 1.001, 1.0}});
    expectWords(timedWords({segment(" a", 1000, {token(" a", 123, 1.0)})}), {{"a", 0.0, 1.23, 1.0}});
}

// "three" has a token time of 0.2, which lies before the running time of 1.4, so it starts and
// ends there.
TEST(TimedWords, RunningTimeCarriesAcrossSegmentsAndFromPlaysNoPart) {
    expectWords(timedWords({segment(" One", 800, {token(" One", 70, 0.5)}, 0),
                            segment(" two", 1500, {token(" two", 140, 0.25)}, 5000),
                            segment(" three", 100, {token(" three", 20, 0.75)}, 9000)}),
                {{"one", 0.0, 0.7, 0.5}, {"two", 0.7, 1.4, 0.25}, {"three", 1.4, 1.4, 0.75}});
}

TEST(TimedWords, FirstWordStartsAtZeroWhateverItsTokensSay) {
    expectWords(timedWords({segment(" Late", 9000, {token(" Late", 700, 0.5)})}), {{"late", 0.0, 7.0, 0.5}});
}

TEST(TimedWords, AWordThatNoTokenOverlapsHasConfidenceZero) {
    // The tokens make up fewer bytes than the text: the second word lies past them.
    expectWords(timedWords({segment(" ab cd", 2500, {token(" ab", 50, 0.5)})}),
                {{"ab", 0.0, 0.5, 0.5}, {"cd", 0.5, 2.5, 0.0}});
    // Tokens placed past the end of the text overlap nothing.
    expectWords(timedWords({segment(" a", 2500, {token(" a", 50, 0.5), token("bcdef", 90, 0.5)})}),
                {{"a", 0.0, 0.5, 0.5}});
}

// É is folded to é, while ß stays one letter and is not spelled out as ss.
TEST(TimedWords, WordsAreLowerCasedFromTheUnchangedText) {
    expectWords(timedWords({segment(" \u00C9COLE STRA\u00DFE", 1000,
                                    {token(" \u00C9COLE", 20, 1.0), token(" STRA\u00DFE", 40, 1.0)})}),
                {{"\u00E9cole", 0.0, 0.2, 1.0}, {"stra\u00DFe", 0.2, 0.4, 1.0}});
}

// Only " a" counts. The others have nothing but control tokens, no text, or no tokens, so they
// give no words, and neither the 9000 ends nor the full stop at 700 moves the probe from 0.5.
TEST(TimedWords, SegmentsWithoutTextOrKeptTokensChangeNothing) {
    expectWords(timedWords(thenProbe({
                    segment(" a", 0, {token(" a", 50, 1.0)}),
                    segment(" Hidden.", 9000, {token("[_BEG_]", 0), token("[_TT_500]", 500)}),
                    segment("", 9000, {token(".", 700, 1.0)}),
                    segment(" b.", 9000, {}),
                })),
                {{"a", 0.0, 0.5, 1.0}, {"probe", 0.5, 0.5, 1.0}});
}

// Dropping needs both the opening "[_" and a closing "]" after it, so "[_]" is the shortest that
// goes while "[x]" and "[_x" stay.
TEST(TimedWords, ControlTokensAreDroppedByTheirShape) {
    // The candidate comes first: kept, it takes bytes at the start of the text
    // and the word "a" gets its probability; dropped, "a" gets the next token's.
    const std::pair<std::string, bool> cases[] = {
        {"[_BEG_]", true}, {"[_TT_150]", true}, {"[_]", true}, {"[_x]", true},
        {"[", false},      {"[_", false},       {"[_x", false}, {"[x]", false},
        {"]", false},      {"[]", false},       {"_]", false},
    };
    for (const auto& [candidate, dropped] : cases) {
        auto words = timedWords({segment("a b", 5000, {token(candidate, 99, 0.125), token("a", 10, 0.5),
                                                       token(" b", 20, 0.75)})});
        ASSERT_FALSE(words.empty()) << candidate;
        EXPECT_EQ(words[0].Text, "a") << candidate;
        EXPECT_EQ(words[0].Confidence, dropped ? 0.5 : 0.125) << candidate;
    }
}

// The last token left after control tokens are dropped moves the running time if it holds closing
// marks, perhaps with spaces, and its time is later. With "." at 80 the probe starts at 0.8; a
// blank token after that stop leaves it at 0.3.
TEST(TimedWords, PunctuationPauseMovesTheRunningTime) {
    struct Case {
        const char* name;
        std::vector<CliToken> tokens;
        double probeStart;
    };
    // The segment " Hi" + closing token: "hi" ends at 0.3.
    const Case cases[] = {
        {"full stop", {token(" Hi", 30, 1.0), token(".", 80)}, 0.8},
        {"question and exclamation", {token(" Hi", 30, 1.0), token("?!", 90)}, 0.9},
        {"each mark", {token(" Hi", 30, 1.0), token(" ;", 45)}, 0.45},
        {"colon", {token(" Hi", 30, 1.0), token(":", 46)}, 0.46},
        {"comma", {token(" Hi", 30, 1.0), token(",", 47)}, 0.47},
        {"earlier than the word's end", {token(" Hi", 30, 1.0), token("!?", 10)}, 0.3},
        {"untimed", {token(" Hi", 30, 1.0), token(".", -1)}, 0.3},
        {"time zero", {token(" Hi", 30, 1.0), token(".", 0)}, 0.3},
        {"not a closing mark", {token(" Hi", 30, 1.0), token(")", 80)}, 0.3},
        {"with a word in it", {token(" Hi", 30, 1.0), token("x.", 80)}, 0.3},
        {"control token after it", {token(" Hi", 30, 1.0), token(".", 80), token("[_TT_90]", 90)}, 0.8},
        {"not the last token", {token(" Hi", 30, 1.0), token(".", 80), token(" ", 85)}, 0.3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The text stops at " Hi", so the closing tokens lie past it and cannot change the word's
        // own end.
        auto words = timedWords(thenProbe({segment(" Hi", 0, c.tokens)}));
        ASSERT_EQ(words.size(), 2u);
        EXPECT_EQ(words[0].End, 0.3);
        EXPECT_EQ(words[1].Start, c.probeStart);
    }
}

// The pause needs text but no word: " ..." at 200 moves the probe to 2.0.
TEST(TimedWords, PunctuationPauseAppliesToASegmentWithoutWords) {
    expectWords(timedWords(thenProbe({segment(" ...", 0, {token(" ...", 200, 0.5)})})), {{"probe", 2.0, 2.0, 1.0}});
}

}  // namespace
}  // namespace murmelo
