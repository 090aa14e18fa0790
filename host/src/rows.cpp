#include "rows.h"

#include <algorithm>
#include <bit>
#include <functional>
#include <limits>

#include "words.h"

namespace murmelo {

namespace {

using Key = std::uint32_t;
// A reference key that no recognised word has.
constexpr Key absentKey = std::numeric_limits<Key>::max();

// Gives each distinct recognised key a small integer, so that the alignment
// compares integers and keeps its tables in flat arrays. Open addressing over
// the key texts, which live as long as the table.
class KeyTable {
public:
    explicit KeyTable(std::size_t expected) {
        std::size_t size = std::bit_ceil(std::max<std::size_t>(expected * 2, 16));
        slots_.assign(size, absentKey);
        mask_ = size - 1;
    }

    Key intern(std::string_view text) {
        std::size_t slot = std::hash<std::string_view>{}(text) & mask_;
        for (;; slot = (slot + 1) & mask_) {
            Key key = slots_[slot];
            if (key == absentKey) {
                key = static_cast<Key>(texts_.size());
                slots_[slot] = key;
                texts_.push_back(text);
                return key;
            }
            if (texts_[key] == text) return key;
        }
    }

    Key find(std::string_view text) const {
        std::size_t slot = std::hash<std::string_view>{}(text) & mask_;
        for (;; slot = (slot + 1) & mask_) {
            Key key = slots_[slot];
            if (key == absentKey || texts_[key] == text) return key;
        }
    }

    std::size_t size() const { return texts_.size(); }

private:
    std::vector<Key> slots_;  // at most half full, so every probe ends
    std::vector<std::string_view> texts_;
    std::size_t mask_ = 0;
};

struct Run {
    std::uint32_t length = 0;
    std::uint32_t reference = 0;  // where the run starts in the reference
    std::uint32_t word = 0;       // and in the recognised words
};

// A half-open reference range [s, e) against a word range [a, b).
struct Ranges {
    std::uint32_t s, e, a, b;
};

// The longest-common-run search. Two tables map a word position to the length
// of the common run ending there, for the previous and the current reference
// index. Instead of clearing a table per index, each cell carries the number
// (tick) of the reference step that wrote it: a cell counts only when written
// by the step just before.
class Aligner {
public:
    Aligner(const std::vector<Key>& reference, const std::vector<std::uint32_t>& firstPosition,
            const std::vector<std::uint32_t>& positions, std::size_t wordCount)
        : reference_(reference), firstPosition_(firstPosition), positions_(positions) {
        // Cell p + 1 stands for word position p, so that p - 1 never underflows.
        for (auto& cells : cells_) cells.assign(wordCount + 1, 0);
    }

    Run longest(const Ranges& r) {
        // Ticks must stay below 2^32 for the whole range; start afresh first
        // if they could run out.
        if (tick_ > std::numeric_limits<std::uint32_t>::max() - 2 - (r.e - r.s)) {
            for (auto& cells : cells_) std::fill(cells.begin(), cells.end(), 0);
            tick_ = 0;
        }
        ++tick_;  // no cell carries this tick: the table before the first index is empty

        Run best{0, r.s, r.a};
        for (std::uint32_t i = r.s; i < r.e; ++i) {
            std::uint64_t stamp = static_cast<std::uint64_t>(++tick_) << 32;
            std::uint64_t previousStamp = stamp - (std::uint64_t{1} << 32);
            Key key = reference_[i];
            if (key == absentKey) continue;
            const std::uint64_t* previous = cells_[(tick_ - 1) & 1].data();
            std::uint64_t* current = cells_[tick_ & 1].data();
            const std::uint32_t* at = positions_.data() + firstPosition_[key];
            const std::uint32_t* end = positions_.data() + firstPosition_[key + 1];
            at = std::lower_bound(at, end, r.a);
            for (; at != end && *at < r.b; ++at) {
                std::uint32_t p = *at;
                std::uint64_t cell = previous[p];  // the run ending at p - 1
                std::uint32_t length = ((cell & ~std::uint64_t{0xFFFFFFFF}) == previousStamp
                                            ? static_cast<std::uint32_t>(cell)
                                            : 0) + 1;
                current[p + 1] = stamp | length;
                // Only a strictly longer run wins: among the longest, the one
                // that ends first in the reference, then in the words.
                if (length > best.length) best = {length, i + 1 - length, p + 1 - length};
            }
        }
        return best;
    }

private:
    const std::vector<Key>& reference_;
    const std::vector<std::uint32_t>& firstPosition_;
    const std::vector<std::uint32_t>& positions_;
    std::vector<std::uint64_t> cells_[2];  // tick in the high half, run length in the low half
    std::uint32_t tick_ = 0;
};

}  // namespace

std::vector<Row> differences(std::string_view transcript, const std::vector<TimedWord>& words) {
    std::vector<Row> rows;
    if (words.empty()) return rows;

    std::vector<std::string> tokens = tokenize(transcript);

    // The word index: the positions of each recognised key in increasing
    // order, stored key after key in one array.
    KeyTable keys(words.size());
    std::vector<Key> wordKeys(words.size());
    for (std::size_t p = 0; p < words.size(); ++p) wordKeys[p] = keys.intern(spelling(words[p].Text));
    std::vector<std::uint32_t> firstPosition(keys.size() + 1, 0);
    for (Key key : wordKeys) ++firstPosition[key + 1];
    for (std::size_t key = 0; key < keys.size(); ++key) firstPosition[key + 1] += firstPosition[key];
    std::vector<std::uint32_t> positions(words.size());
    {
        std::vector<std::uint32_t> fill(firstPosition.begin(), firstPosition.end() - 1);
        for (std::size_t p = 0; p < words.size(); ++p) positions[fill[wordKeys[p]]++] = static_cast<std::uint32_t>(p);
    }

    std::vector<Key> referenceKeys(tokens.size());
    for (std::size_t i = 0; i < tokens.size(); ++i) referenceKeys[i] = keys.find(spelling(tokens[i]));

    Aligner aligner(referenceKeys, firstPosition, positions, words.size());
    const std::size_t last = words.size() - 1;

    // The splits are kept on an explicit stack rather than the call stack, so
    // that depth is no concern; the right part is pushed before the left, which
    // keeps the rows in left-to-right order.
    std::vector<Ranges> pending{{0, static_cast<std::uint32_t>(tokens.size()), 0,
                                 static_cast<std::uint32_t>(words.size())}};
    while (!pending.empty()) {
        Ranges r = pending.back();
        pending.pop_back();
        Run run = aligner.longest(r);
        if (run.length == 0) {
            if (r.s == r.e && r.a == r.b) continue;
            Row row;
            row.First = r.a;
            row.Last = r.b;
            for (std::uint32_t i = r.s; i < r.e; ++i) {
                if (i > r.s) row.Site.push_back(' ');
                row.Site += tokens[i];
            }
            row.Start = std::max(0.0, words[r.a > 0 ? r.a - 1 : 0].Start - replayLeadIn);
            row.End = words[std::min<std::size_t>(r.b, last)].End + replayLeadOut;
            rows.push_back(std::move(row));
            continue;
        }
        std::uint32_t referenceEnd = run.reference + run.length;
        std::uint32_t wordEnd = run.word + run.length;
        if (referenceEnd < r.e || wordEnd < r.b) pending.push_back({referenceEnd, r.e, wordEnd, r.b});
        if (r.s < run.reference || r.a < run.word) pending.push_back({r.s, run.reference, r.a, run.word});
    }
    return rows;
}

}  // namespace murmelo
