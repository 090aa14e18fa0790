/*
 * Checks the alignment that turns a transcript and the recognised words into rows, one for each
 * stretch where the two differ. A table fixes small cases by hand, a rebuilding check tests what
 * must hold for any result, and modelDifferences, a slow and plain version of the same alignment,
 * is compared with each run search on random and crowded input. The last tests use passages of
 * 1600 words, with deep nesting or a single repeated word. Random input comes from fixed seeds, so
 * a failure can be repeated.
 */
#include "compare/rows.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compare/words.h"

namespace murmelo {
namespace {

// Recognised words with Start = i + 1 and End = i + 1.5, so that every
// replay window below is a plain decimal: i + 0.83 and i + 1.7.
std::vector<TimedWord> recognised(const std::vector<std::string>& texts) {
    std::vector<TimedWord> words;
    // The spacing of one second gives every word its own times, so a window built from the wrong
    // neighbour shows up in the comparison.
    for (std::size_t i = 0; i < texts.size(); ++i)
        words.push_back({texts[i], static_cast<double>(i) + 1.0, static_cast<double>(i) + 1.5, 0.5});
    return words;
}

// Splits at white space only and leaves case and punctuation alone. Empty text gives no parts,
// which is how the table writes an empty list of words.
std::vector<std::string> split(const std::string& text) {
    std::vector<std::string> parts;
    std::istringstream stream(text);
    for (std::string part; stream >> part;) parts.push_back(part);
    return parts;
}

// Compares times for exact equality, so an expected value must be the very double that the
// calculation gives. A wrong number of rows ends only this helper, not the calling test, but stops
// it from reading past the shorter list.
void expectRows(const std::vector<Row>& actual, const std::vector<Row>& expected) {
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(actual[i].First, expected[i].First);
        EXPECT_EQ(actual[i].Last, expected[i].Last);
        EXPECT_EQ(actual[i].Site, expected[i].Site);
        EXPECT_EQ(actual[i].Start, expected[i].Start);
        EXPECT_EQ(actual[i].End, expected[i].End);
    }
}

struct RowsCase {
    const char* transcript;
    const char* words;  // recognised words, separated by spaces
    // Each row holds First and Last, the range of recognised words with Last excluded, then the
    // reference words it covers, then the start and end of the replay window. First equal to Last
    // means that words were left out in the reading.
    std::vector<Row> rows;
};

// The window runs from the start of the word before the row, less 0.17, to the end of the word
// after it, plus 0.2; at either edge the nearest word serves instead. For "a b c" read as "a c",
// the row is 1 to 1, so it starts at 1 - 0.17 = 0.83 and ends at 2.5 + 0.2 = 2.7.
TEST(Differences, Table) {
    const RowsCase cases[] = {
        {"", "", {}},
        {"a long transcript with many words", "", {}},
        {"", "a b", {{0, 2, "", 0.83, 2.7}}},
        {"a b c", "a b c", {}},
        {"I have 7 cats.", "i have seven cats", {}},
        {"I have seven cats.", "i have 7 cats", {}},
        {"07", "seven", {{0, 1, "07", 0.83, 1.7}}},
        {"7", "07", {{0, 1, "7", 0.83, 1.7}}},
        {"21", "twenty-one", {{0, 1, "21", 0.83, 1.7}}},
        {"a b c", "a c", {{1, 1, "b", 0.83, 2.7}}},
        {"a c", "a x c", {{1, 2, "", 0.83, 3.7}}},
        {"the cat the", "the", {{1, 1, "cat the", 0.83, 1.7}}},
        // At the very start and the very end.
        {"x b c", "y b c", {{0, 1, "x", 0.83, 2.7}}},
        {"a b x", "a b y", {{2, 3, "x", 1.83, 3.7}}},
        {"a b", "a b x y", {{2, 4, "", 1.83, 4.7}}},
        {"x y a b", "a b", {{0, 0, "x y", 0.83, 1.7}}},
        // Site keeps the reference's numerals and its lower-cased form.
        {"I have 7 CATS", "i have seven dogs", {{3, 4, "cats", 2.83, 4.7}}},
        {"I saw 7.", "i saw 8", {{2, 3, "7", 1.83, 3.7}}},
        {"Don\u2019t stop", "don't stop", {}},
        // Rows come left first.
        {"a b c d e f", "a x c d y f", {{1, 2, "b", 0.83, 3.7}, {4, 5, "e", 3.83, 6.7}}},
        {"a b c d", "x b y d z", {{0, 1, "a", 0.83, 2.7}, {2, 3, "c", 1.83, 4.7}, {4, 5, "", 3.83, 5.7}}},
        // The longest run wins over an earlier shorter one.
        {"a b c d", "c d x a", {{0, 0, "a b", 0.83, 1.7}, {2, 4, "", 1.83, 4.7}}},
        // Among equal runs the first in the reference, then in the words.
        {"a b x a b", "a b", {{2, 2, "x a b", 1.83, 2.7}}},
        {"a b", "a b x a b", {{2, 5, "", 1.83, 5.7}}},
        {"a x", "x a", {{0, 1, "", 0.83, 2.7}, {2, 2, "x", 1.83, 2.7}}},
        {"a b c", "c b a", {{0, 2, "", 0.83, 3.7}, {3, 3, "b c", 2.83, 3.7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.transcript) + " / " + c.words);
        expectRows(differences(c.transcript, recognised(split(c.words))), c.rows);
    }
}

TEST(Differences, ReplayWindowNeverStartsBeforeZero) {
    // The row covers "x" alone and has no word before it, so the window starts from that word
    // itself: 0.1 - 0.17 is below zero and is raised to 0.0.
    auto words = recognised({"x", "b"});
    words[0].Start = 0.1;
    expectRows(differences("a b", words), {{0, 1, "a", 0.0, 2.7}});
    words[0].Start = 0.25;
    // The float64 difference, not the decimal one.
    expectRows(differences("a b", words), {{0, 1, "a", 0.07999999999999999, 2.7}});
}

// The recognised words outside all rows, with each row's reference words put
// in its place, give back the reference (compared by spelled keys, since a
// numeral matches its spelled form).
void expectRowsRebuildReference(const std::vector<std::string>& reference, const std::vector<TimedWord>& words,
                                const std::vector<Row>& rows) {
    std::vector<std::string> rebuilt;
    // The first recognised word not yet accounted for, either by a row or by the matched stretch
    // between rows.
    std::int64_t next = 0;
    for (const Row& row : rows) {
        ASSERT_LE(next, row.First);
        ASSERT_LE(row.First, row.Last);
        ASSERT_LE(row.Last, static_cast<std::int64_t>(words.size()));
        // A row leaves at least one word out on some side, and rows are
        // separated by at least one matched word.
        ASSERT_TRUE(row.First < row.Last || !row.Site.empty());
        // Only the first row may begin right at next, which is then 0. Later rows need a matched
        // word in between, or they would have been one row.
        if (&row != &rows.front()) {
            ASSERT_LT(next, row.First);
        }
        // Words between rows are matched ones, so their keys stand in for the reference words they
        // matched.
        for (std::int64_t p = next; p < row.First; ++p) rebuilt.emplace_back(spelling(words[p].Text));
        auto site = split(row.Site);
        for (const auto& token : site) {
            // If a pair inside a row had the same key, the alignment would have split the row
            // there.
            rebuilt.emplace_back(spelling(token));
            // Nothing in a row matches anything else in it.
            for (std::int64_t p = row.First; p < row.Last; ++p) ASSERT_NE(spelling(words[p].Text), spelling(token));
        }
        next = row.Last;
    }
    // The words after the last row are matched too; without them the end of the reference would be
    // missing.
    for (std::size_t p = static_cast<std::size_t>(next); p < words.size(); ++p)
        rebuilt.emplace_back(spelling(words[p].Text));
    std::vector<std::string> keys;
    for (const auto& token : reference) keys.emplace_back(spelling(token));
    ASSERT_EQ(rebuilt, keys);
}

// Small vocabularies give many repeats and thus many equal runs. Remainders are used instead of
// the library's distributions, whose results may differ between implementations, while the
// generator's own sequence is fixed by the standard.
TEST(Differences, RowsRebuildTheReferenceOnRandomInputs) {
    const std::vector<std::string> vocabulary = {"a", "b", "c", "the", "7", "seven", "07", "Cat", "don't", "x"};
    std::mt19937 random(20240611);
    for (int round = 0; round < 3000; ++round) {
        std::size_t vocabularySize = 1 + random() % vocabulary.size();
        auto pick = [&] { return vocabulary[random() % vocabularySize]; };
        std::string transcript;
        for (std::size_t i = 0, n = random() % 25; i < n; ++i) transcript += pick() + (random() % 4 ? " " : ", ");
        std::vector<std::string> texts;
        // Recognised words are passed through tokenize so that they have the form the alignment
        // expects: "Cat" becomes "cat".
        for (std::size_t i = 0, n = random() % 25; i < n; ++i) texts.push_back(tokenize(pick()).front());
        auto words = recognised(texts);
        auto rows = differences(transcript, words);
        SCOPED_TRACE(transcript);
        // Without recognised words no rows are reported, even for a full transcript, so the
        // rebuilding rule does not hold here and the round ends early.
        if (words.empty()) {
            EXPECT_TRUE(rows.empty());
            continue;
        }
        expectRowsRebuildReference(tokenize(transcript), words, rows);
        // The helper's ASSERT returns only from the helper, so the test has to look for the
        // failure itself.
        if (HasFatalFailure()) return;
    }
}

// Leaves a space after the last word. Where the tests compare lengths with a row's Site, which has
// none, they subtract one.
std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (const auto& word : words) text += word + " ";
    return text;
}

// The alignment as plainly as it can be written: a table per reference index,
// real recursion, no interning. The host must give the same rows with each of
// its run searches.
std::vector<Row> modelDifferences(const std::string& transcript, const std::vector<TimedWord>& words) {
    std::vector<Row> rows;
    if (words.empty()) return rows;
    std::vector<std::string> tokens = tokenize(transcript);
    std::vector<std::string> keys;
    for (const auto& token : tokens) keys.emplace_back(spelling(token));
    // Maps each spelled key to its positions in the words, in ascending order. The order matters:
    // it decides which of several equal runs is found first.
    std::map<std::string, std::vector<std::int64_t>> index;
    for (std::size_t p = 0; p < words.size(); ++p) index[std::string(spelling(words[p].Text))].push_back(p);
    const std::int64_t n = static_cast<std::int64_t>(words.size());

    // Aligns reference tokens s to e with words a to b, both ends excluded. It is a std::function
    // because the lambda calls itself through this variable.
    std::function<void(std::int64_t, std::int64_t, std::int64_t, std::int64_t)> step =
        [&](std::int64_t s, std::int64_t e, std::int64_t a, std::int64_t b) {
            // The longest common run found so far: its length, its first reference token and its
            // first recognised word.
            std::int64_t length = 0, r = s, w = a;
            // For each word position, the length of the common run that ends there and at the
            // reference token before the current one.
            std::map<std::int64_t, std::int64_t> previous;
            for (std::int64_t i = s; i < e; ++i) {
                std::map<std::int64_t, std::int64_t> current;
                auto found = index.find(keys[i]);
                if (found != index.end())
                    for (std::int64_t p : found->second) {
                        if (p < a || p >= b) continue;
                        auto before = previous.find(p - 1);
                        // Extends the run that ended one word earlier, or starts a new one of
                        // length 1.
                        std::int64_t k = current[p] = (before == previous.end() ? 0 : before->second) + 1;
                        // Strictly greater, so among equal runs the first in the reference wins,
                        // then the first in the words. For "a x" read as "x a", the run "a" is
                        // found first and the equally long "x" does not replace it, which gives
                        // the rows 0 to 1 with no reference words and 2 to 2 with "x".
                        if (k > length) {
                            length = k;
                            r = i - k + 1;
                            w = p - k + 1;
                        }
                    }
                previous = std::move(current);
            }
            // Nothing in this part matches, so the whole part becomes one row.
            if (length == 0) {
                if (s == e && a == b) return;
                Row row{a, b, "", 0.0, 0.0};
                for (std::int64_t i = s; i < e; ++i) row.Site += (i > s ? " " : "") + tokens[i];
                // Both indexes are clamped, since a row at the very start has no word before it
                // and one at the very end has none after it.
                row.Start = std::max(0.0, words[std::max<std::int64_t>(a - 1, 0)].Start - 0.17);
                row.End = words[std::min(b, n - 1)].End + 0.2;
                rows.push_back(row);
                return;
            }
            // The left part goes first, which puts the rows in reading order. A side with neither
            // tokens nor words is skipped, as it would hold no difference.
            if (s < r || a < w) step(s, r, a, w);
            if (r + length < e || w + length < b) step(r + length, e, w + length, b);
        };
    step(0, static_cast<std::int64_t>(tokens.size()), 0, n);
    return rows;
}

TEST(Differences, EverySearchAgreesWithThePlainAlignment) {
    // Every entry is already in token form, without capitals or punctuation, so the words can be
    // passed on without tokenize.
    const std::vector<std::string> vocabulary = {"a", "b", "c", "the", "7", "seven", "07", "x"};
    std::mt19937 random(1600);
    for (int round = 0; round < 3000; ++round) {
        std::size_t vocabularySize = 1 + random() % vocabulary.size();
        auto pick = [&] { return vocabulary[random() % vocabularySize]; };
        std::vector<std::string> reference, heard;
        std::size_t length = random() % 60;
        switch (random() % 3) {
        case 0:  // independent lists
            for (std::size_t i = 0; i < length; ++i) reference.push_back(pick());
            for (std::size_t i = 0, m = random() % 60; i < m; ++i) heard.push_back(pick());
            break;
        case 1:  // a reading with slips
            for (std::size_t i = 0; i < length; ++i) reference.push_back(pick());
            // On average one word in ten is left out, one is replaced and one is followed by an
            // extra word. A replacement may happen to be the same word.
            for (const auto& word : reference) {
                auto roll = random() % 10;
                if (roll == 0) continue;
                heard.push_back(roll == 1 ? pick() : word);
                if (roll == 2) heard.push_back(pick());
            }
            break;
        default:  // short cycles: many equal runs
            for (std::size_t i = 0; i < length; ++i) reference.push_back(vocabulary[i % vocabularySize]);
            // With a stretch of 2 each word is heard twice in a row: against the cycle "a b c" the
            // words are "a a b b c c", so long runs break up into many short ones of equal length.
            for (std::size_t i = 0, m = random() % 60, stretch = 1 + random() % 2; i < m; ++i)
                heard.push_back(vocabulary[(i / stretch) % vocabularySize]);
            break;
        }
        std::string transcript = joined(reference);
        auto words = recognised(heard);
        auto expected = modelDifferences(transcript, words);
        SCOPED_TRACE(transcript + "/ " + joined(heard));
        for (auto search : {RunSearch::Adaptive, RunSearch::MaximalRuns, RunSearch::Automaton}) {
            SCOPED_TRACE(static_cast<int>(search));
            expectRows(differences(transcript, words, search), expected);
        }
        // Stops at the first round that disagrees, because the non-fatal checks would otherwise
        // let thousands of rounds add their reports.
        if (HasFailure()) return;
    }
}

std::string numbered(char prefix, int n) {
    std::string word(1, prefix);
    word += std::to_string(n);
    return word;
}

TEST(Differences, APartCrowdedWithRunsGoesToTheAutomaton) {
    // 200 distinct words, then two words interleaved against their doubled
    // form: the whole has few runs for its length, but once the distinct
    // stretch is split off, the rest holds 3,200 runs of two words over 320
    // words, and the adaptive search hands it to the automaton.
    std::vector<std::string> reference, heard;
    for (int i = 0; i < 200; ++i) {
        reference.push_back(numbered('d', i));
        heard.push_back(reference.back());
    }
    // The reference continues "a b a b" while the words continue "a a b b". The longest run of the
    // whole is 201 words, the distinct ones and the first "a"; after that no common run is longer
    // than two words.
    for (int i = 0; i < 80; ++i) {
        reference.insert(reference.end(), {"a", "b"});
        heard.insert(heard.end(), i % 2 ? std::initializer_list<std::string>{"b", "b"}
                                        : std::initializer_list<std::string>{"a", "a"});
    }
    std::string transcript = joined(reference);
    auto words = recognised(heard);
    auto expected = modelDifferences(transcript, words);
    // Makes sure that the comparison below is not between empty lists.
    EXPECT_FALSE(expected.empty());
    for (auto search : {RunSearch::Adaptive, RunSearch::MaximalRuns, RunSearch::Automaton}) {
        SCOPED_TRACE(static_cast<int>(search));
        expectRows(differences(transcript, words, search), expected);
    }
}

// Even positions keep their word and odd ones get a word the reference does not have. Each common
// run is therefore one word long, the leftmost is taken each time, and the rest is handed on as
// the right part. That tests the nesting depth.
TEST(Differences, LongestPassageWithEveryWordDifferent) {
    std::vector<std::string> reference, alternate, disjoint;
    for (int i = 0; i < 1600; ++i) {
        reference.push_back(numbered('w', i));
        alternate.push_back(i % 2 ? numbered('v', i) : reference.back());
        disjoint.push_back(numbered('v', i));
    }
    EXPECT_TRUE(differences(joined(reference), recognised(reference)).empty());

    // Every other word changed: 800 splits, each nested in the one before.
    auto rows = differences(joined(reference), recognised(alternate));
    ASSERT_EQ(rows.size(), 800u);
    for (std::size_t k = 0; k < rows.size(); ++k) {
        // Row k covers the changed word at 2k + 1; the last one, k = 799, covers word 1599 and
        // ends the passage.
        EXPECT_EQ(rows[k].First, static_cast<std::int64_t>(2 * k + 1));
        EXPECT_EQ(rows[k].Last, static_cast<std::int64_t>(2 * k + 2));
        EXPECT_EQ(rows[k].Site, reference[2 * k + 1]);
    }
    expectRowsRebuildReference(reference, recognised(alternate), rows);

    rows = differences(joined(reference), recognised(disjoint));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].First, 0);
    EXPECT_EQ(rows[0].Last, 1600);
    // With no word in common, the single row holds the whole reference, joined by single spaces
    // and without one at the end.
    EXPECT_EQ(rows[0].Site.size(), joined(reference).size() - 1);
}

// Any stretch matches any other of the same length, so the order among equal runs decides alone:
// the first 800 words match the first 800, and the surplus falls into one row at the end.
TEST(Differences, LongestPassageOfOneRepeatedWord) {
    std::vector<std::string> full(1600, "the"), half(800, "the");
    EXPECT_TRUE(differences(joined(full), recognised(full)).empty());

    auto rows = differences(joined(full), recognised(half));
    ASSERT_EQ(rows.size(), 1u);
    // The 800 missing words give a Site of 800 * 4 - 1 = 3199 characters. No word follows the row,
    // so word 799 supplies both ends of the window. The times are written as sums in the order of
    // the calculation so that they round to the same doubles.
    expectRows(rows, {{800, 800, joined(half).substr(0, 800 * 4 - 1), 799.0 + 1.0 - 0.17, 799.0 + 1.5 + 0.2}});

    rows = differences(joined(half), recognised(full));
    ASSERT_EQ(rows.size(), 1u);
    // Here the surplus is on the recognised side: the window starts from word 799, the last
    // matched one, and ends with word 1599, the last of all.
    expectRows(rows, {{800, 1600, "", 799.0 + 1.0 - 0.17, 1599.0 + 1.5 + 0.2}});
}

}  // namespace
}  // namespace murmelo
