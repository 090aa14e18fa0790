#pragma once

// Difference rows: where the recognised words and the reference transcript
// part. The two word lists are aligned by recursive longest-common-run
// splitting (Ratcliff/Obershelp on words); every stretch left without a
// common word becomes a row.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compare/timing.h"

namespace murmelo {

// One unmatched stretch. Its JSON keys are "first", "last", "site", "start"
// and "end".
struct Row {
    // The recognised words [First, Last) that match nothing; First == Last
    // when reference words are missing from the recording.
    std::int64_t First = 0;
    std::int64_t Last = 0;
    // The reference words of the stretch, lower case with numerals as
    // written, joined by single spaces; empty when the recognised words are
    // extra.
    std::string Site;
    // The replay window in seconds, with one word of context on either side.
    double Start = 0.0;
    double End = 0.0;
};

// Replay windows open this long before the word before a stretch and close
// this long after the word after it.
inline constexpr double replayLeadIn = 0.17;
inline constexpr double replayLeadOut = 0.2;

// The rows of a transcript against the recognised words, leftmost first;
// empty when the two agree, and always empty when no word was recognised.
// Numerals 0 to 20 match their spelled forms on either side.
std::vector<Row> differences(std::string_view transcript, const std::vector<TimedWord>& words);

// The two equivalent searches for the longest common run behind the rows:
// clipping the maximal common runs (fast on text), and a suffix automaton
// (linear however repetitive the words are). `differences` picks per part;
// the others force one, so that tests can hold each to the same rows.
enum class RunSearch { Adaptive, MaximalRuns, Automaton };
std::vector<Row> differences(std::string_view transcript, const std::vector<TimedWord>& words, RunSearch search);

}  // namespace murmelo
