#include "compare/timing.h"

#include <algorithm>
#include <string_view>

#include "compare/words.h"

namespace murmelo {

namespace {

// Whisper's special tokens ("[_BEG_]", "[_TT_150]", …) carry no text of the
// segment, so they take no bytes in it.
bool isControlToken(std::string_view text) {
    return text.size() >= 2 && text.starts_with("[_") && text.back() == ']';
}

// A closing punctuation token: it marks a pause that belongs to no word.
bool isPunctuationOnly(std::string_view text) {
    return text.find_first_of(",;:.!?") != std::string_view::npos && !holdsWord(text);
}

// A kept token and the bytes of the normalised segment text that it covers.
struct PlacedToken {
    std::size_t Begin;
    std::size_t End;
    std::int64_t Time;
    double P;
};

// Times are divided, not multiplied by 0.01 or 0.001, so that a time of 123
// hundredths is exactly the double nearest to 1.23.
double centiseconds(std::int64_t time) { return static_cast<double>(time) / 100.0; }
double milliseconds(std::int64_t time) { return static_cast<double>(time) / 1000.0; }

}  // namespace

std::vector<TimedWord> timedWords(const std::vector<Segment>& segments) {
    std::vector<TimedWord> words;
    std::size_t tokenCount = 0;
    for (const Segment& segment : segments) tokenCount += segment.Tokens.size();
    words.reserve(tokenCount);  // about one word per token, or fewer
    std::vector<PlacedToken> tokens;
    double running = 0.0;  // carries over from one segment to the next

    for (const Segment& segment : segments) {
        std::string text = normalizeApostrophes(segment.Text);

        // Token places rest on the kept tokens' texts making up the segment
        // text; nothing checks it, and a token placed past the end of the
        // text simply overlaps no word.
        tokens.clear();
        std::size_t offset = 0;
        for (const CliToken& token : segment.Tokens) {
            if (isControlToken(token.Text)) continue;
            std::size_t length = normalizedLength(token.Text);
            tokens.push_back({offset, offset + length, token.Time, token.P});
            offset += length;
        }
        if (text.empty() || tokens.empty()) continue;

        double segmentEnd = milliseconds(segment.Offsets.To);
        // Token begins and ends both never decrease, so the tokens that overlap
        // a word are a contiguous stretch whose first index only moves right
        // from word to word.
        std::size_t first = 0;
        for (WordSpan span : wordSpans(text)) {
            double start = running;
            double end = std::max(start, segmentEnd);
            double sum = 0.0;
            std::size_t count = 0;
            while (first < tokens.size() && tokens[first].End <= span.Begin) ++first;
            for (std::size_t k = first; k < tokens.size() && tokens[k].Begin < span.End; ++k) {
                ++count;
                sum += tokens[k].P;
                // The last timed token wins, not the latest time.
                if (tokens[k].Time >= 0) end = std::max(start, centiseconds(tokens[k].Time));
            }
            double confidence = sum / static_cast<double>(std::max<std::size_t>(count, 1));
            words.push_back({lowerCase(std::string_view(text).substr(span.Begin, span.End - span.Begin)), start,
                             end, confidence});
            running = end;
        }

        // The pause before a closing punctuation mark belongs to no word: the
        // next word starts at the mark's time.
        const CliToken* last = nullptr;
        for (auto token = segment.Tokens.rbegin(); token != segment.Tokens.rend(); ++token)
            if (!isControlToken(token->Text)) {
                last = &*token;
                break;
            }
        if (last->Time >= 0 && isPunctuationOnly(last->Text)) running = std::max(running, centiseconds(last->Time));
    }
    return words;
}

}  // namespace murmelo
