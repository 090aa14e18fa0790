#pragma once

// Word timing: the recogniser's segments and tokens become the transcript's
// words, each with a start and an end in seconds and a confidence.

#include <cstdint>
#include <string>
#include <vector>

namespace murmelo {

// One token of the recogniser's output.
struct CliToken {
    std::string Text;
    // The DTW time in hundredths of a second; negative when the token has none.
    std::int64_t Time = -1;
    double P = 0.0;
};

// A segment's place in the recording, in milliseconds.
struct SegmentOffsets {
    std::int64_t From = 0;
    std::int64_t To = 0;
};

// One segment of the recogniser's output.
struct Segment {
    std::string Text;
    SegmentOffsets Offsets;
    std::vector<CliToken> Tokens;
};

// One recognised word, lower-cased, with its times in seconds from the start
// of the recording.
struct TimedWord {
    std::string Text;
    double Start = 0.0;
    double End = 0.0;
    double Confidence = 0.0;
};

// The words of all segments in order. A word starts where the word before it
// ended (or at a closing punctuation token's time, if later) and ends at the
// time of the last timed token that overlaps it, or else at its segment's end;
// its confidence is the mean probability of the tokens that overlap it.
std::vector<TimedWord> timedWords(const std::vector<Segment>& segments);

}  // namespace murmelo
