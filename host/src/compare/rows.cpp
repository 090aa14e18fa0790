#include "compare/rows.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>

#include "compare/words.h"

namespace murmelo {

// The alignment works on integers: every distinct recognised key gets a small
// number, and a reference key that no recognised word has gets absentKey.
//
// The longest common run of two ranges is not searched with a table per
// reference index, which costs the product of the occurrences of every
// common word at every level of splitting. Two equivalent searches are used:
//
// - Maximal runs. A run of the table search that ends at (i, p) has the
//   length of the stretch of equal keys that ends there, cut off at the
//   ranges' starts; so the best run of two ranges is the longest maximal
//   common run clipped to them, ties going to the one that ends first in the
//   reference, then in the words. Only runs of two or more keys are kept: a
//   single common key matters only where no longer run exists, and then the
//   first one is found from the word index. Each split hands every clipped run
//   to the side it falls in. On text this is nearly linear.
// - A suffix automaton of the word range, through which the reference range
//   is streamed: linear in the two ranges however repetitive they are. It
//   takes over a part whose runs outnumber its words many times.

namespace {

using Key = std::uint32_t;
constexpr Key absentKey = std::numeric_limits<Key>::max();
// The key before the first recognised word, unequal to every reference key.
constexpr Key noKey = absentKey - 1;

std::uint64_t mixed(std::uint64_t x) {
    x ^= x >> 33;
    x *= 0xff51afd7ed558ccdULL;
    x ^= x >> 33;
    return x;
}

std::uint64_t textHash(std::string_view text) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a: the keys are short words
    for (char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return mixed(hash);
}

// Open addressing, at most half full, so every probe ends.
std::size_t tableSize(std::size_t expected) { return std::bit_ceil(std::max<std::size_t>(expected * 2, 16)); }

// Gives each distinct value a number, in order of first appearance: the
// recognised key texts (which must outlive the table) and pairs of keys.
template <class Value, std::uint64_t (*hash)(Value)>
class Interner {
public:
    explicit Interner(std::size_t expected) : slots_(tableSize(expected), absentKey), mask_(slots_.size() - 1) {
        values_.reserve(expected);
    }

    Key intern(Value value) {
        std::size_t slot = probe(value);
        if (slots_[slot] == absentKey) {
            slots_[slot] = static_cast<Key>(values_.size());
            values_.push_back(value);
        }
        return slots_[slot];
    }

    // The value's number, or absentKey.
    Key find(Value value) const { return slots_[probe(value)]; }

    std::size_t size() const { return values_.size(); }

private:
    // The slot that holds the value, or the empty slot where it would go.
    std::size_t probe(Value value) const {
        for (std::size_t slot = hash(value) & mask_;; slot = (slot + 1) & mask_) {
            Key key = slots_[slot];
            if (key == absentKey || values_[key] == value) return slot;
        }
    }

    std::vector<Key> slots_;
    std::size_t mask_;
    std::vector<Value> values_;
};

using KeyTable = Interner<std::string_view, textHash>;
using PairTable = Interner<std::uint64_t, mixed>;

std::uint64_t keyPair(Key first, Key second) { return static_cast<std::uint64_t>(first) << 32 | second; }

// Positions grouped by a number (a key or a pair), each group in increasing
// order: group g is positions[first[g]] to positions[first[g + 1]].
struct Index {
    std::vector<std::uint32_t> first;
    std::vector<std::uint32_t> positions;
};

Index indexOf(const std::vector<Key>& groupOf, std::size_t groups) {
    Index index;
    index.first.assign(groups + 1, 0);
    for (Key g : groupOf) ++index.first[g + 1];
    for (std::size_t g = 0; g < groups; ++g) index.first[g + 1] += index.first[g];
    index.positions.resize(groupOf.size());
    std::vector<std::uint32_t> fill(index.first.begin(), index.first.end() - 1);
    for (std::size_t p = 0; p < groupOf.size(); ++p)
        index.positions[fill[groupOf[p]]++] = static_cast<std::uint32_t>(p);
    return index;
}

// A common run: Length equal keys from Reference and from Word on.
struct Run {
    std::uint32_t Reference;
    std::uint32_t Word;
    std::uint32_t Length;
};

// How many keys are equal from x and y on, looking at most limit keys ahead.
std::size_t commonLength(const Key* x, const Key* y, std::size_t limit) {
    // Most runs are short: look at a few keys one by one before comparing
    // long stretches in blocks.
    constexpr std::size_t few = 8, block = 32;
    std::size_t length = 0;
    std::size_t first = std::min(limit, few);
    while (length < first && x[length] == y[length]) ++length;
    if (length < first) return length;
    while (length + block <= limit && std::memcmp(x + length, y + length, block * sizeof(Key)) == 0) length += block;
    while (length < limit && x[length] == y[length]) ++length;
    return length;
}

// All maximal common runs of two or more keys, or false when there are more
// than `limit`. A run starts at (i, p) where the pairs of keys from i and
// from p are equal and the keys before them are not. The word positions of
// each pair are grouped by the key before them, so the positions that would
// continue a run from (i - 1, p - 1) are one block that is skipped without
// being looked at: the work is in proportion to the runs found, plus their
// lengths.
bool maximalRuns(const std::vector<Key>& reference, const std::vector<Key>& words, std::size_t limit,
                 std::vector<Run>& runs) {
    std::size_t n = reference.size(), m = words.size();
    if (n < 2 || m < 2) return true;

    PairTable pairs(m - 1);
    std::vector<Key> pairOf(m - 1);
    for (std::size_t p = 0; p + 1 < m; ++p) pairOf[p] = pairs.intern(keyPair(words[p], words[p + 1]));
    Index index = indexOf(pairOf, pairs.size());
    auto before = [&](std::uint32_t p) { return p == 0 ? noKey : words[p - 1]; };
    for (std::size_t g = 0; g < pairs.size(); ++g) {
        auto begin = index.positions.begin() + index.first[g], end = index.positions.begin() + index.first[g + 1];
        if (end - begin > 1)
            std::sort(begin, end, [&](std::uint32_t x, std::uint32_t y) {
                Key bx = before(x), by = before(y);
                return bx != by ? bx < by : x < y;
            });
    }

    for (std::size_t i = 0; i + 1 < n; ++i) {
        if (reference[i] == absentKey || reference[i + 1] == absentKey) continue;
        Key g = pairs.find(keyPair(reference[i], reference[i + 1]));
        if (g == absentKey) continue;
        const std::uint32_t* begin = index.positions.data() + index.first[g];
        const std::uint32_t* end = index.positions.data() + index.first[g + 1];
        const std::uint32_t* skipBegin = end;
        const std::uint32_t* skipEnd = end;
        if (i > 0 && reference[i - 1] != absentKey) {
            Key previous = reference[i - 1];
            skipBegin = std::partition_point(begin, end, [&](std::uint32_t p) { return before(p) < previous; });
            skipEnd = std::partition_point(skipBegin, end, [&](std::uint32_t p) { return before(p) == previous; });
        }
        for (const std::uint32_t* at = begin; at != end; ++at) {
            if (at == skipBegin) at = skipEnd;
            if (at == end) break;
            std::uint32_t p = *at;
            std::size_t length = 2 + commonLength(reference.data() + i + 2, words.data() + p + 2,
                                                  std::min(n - i, m - p) - 2);
            runs.push_back({static_cast<std::uint32_t>(i), p, static_cast<std::uint32_t>(length)});
            if (runs.size() > limit) return false;
        }
    }
    return true;
}

// A reference range [s, e) against a word range [a, b), with the place of
// its clipped runs in the run pool, unless the automaton searches it.
struct Ranges {
    std::uint32_t s, e, a, b;
    std::size_t runsBegin, runsEnd;
    bool automaton;
};

// The part of a run inside the ranges, if it holds two keys or more.
bool clipped(const Run& run, std::uint32_t s, std::uint32_t e, std::uint32_t a, std::uint32_t b, Run& part) {
    std::int64_t from = std::max<std::int64_t>({0, std::int64_t{s} - run.Reference, std::int64_t{a} - run.Word});
    std::int64_t to = std::min<std::int64_t>({run.Length, std::int64_t{e} - run.Reference, std::int64_t{b} - run.Word});
    if (to - from < 2) return false;
    part = {static_cast<std::uint32_t>(run.Reference + from), static_cast<std::uint32_t>(run.Word + from),
            static_cast<std::uint32_t>(to - from)};
    return true;
}

// The longest common run of the ranges, if it is longer than one key: the
// first to end in the reference, then in the words, among the longest.
Run longestRun(const std::vector<Run>& pool, const Ranges& r) {
    Run best{r.s, r.a, 0};
    for (std::size_t k = r.runsBegin; k < r.runsEnd; ++k) {
        const Run& run = pool[k];
        if (run.Length < best.Length) continue;
        std::uint32_t end = run.Reference + run.Length, bestEnd = best.Reference + best.Length;
        if (run.Length > best.Length || end < bestEnd || (end == bestEnd && run.Word < best.Word)) best = run;
    }
    return best;
}

// The first common key of the ranges, scanning the reference, then the words.
Run firstCommonKey(const std::vector<Key>& reference, const Index& wordIndex, const Ranges& r) {
    for (std::uint32_t i = r.s; i < r.e; ++i) {
        Key key = reference[i];
        if (key == absentKey) continue;
        const std::uint32_t* end = wordIndex.positions.data() + wordIndex.first[key + 1];
        const std::uint32_t* at = std::lower_bound(wordIndex.positions.data() + wordIndex.first[key], end, r.a);
        if (at != end && *at < r.b) return {i, *at, 1};
    }
    return {r.s, r.a, 0};
}

// A suffix automaton of a word range: every state stands for a set of
// substrings that end at the same positions, and keeps the first of them.
// Transitions live in one open-addressing table keyed by (state, key); a
// generation number empties it for the next range without clearing it.
class SuffixAutomaton {
public:
    // The longest common run of the ranges, found by streaming the reference
    // range through the automaton of the word range. The first reference
    // index where the match reaches its greatest length wins, and among the
    // places of that match in the words the one that ends first.
    Run longest(const std::vector<Key>& reference, const std::vector<Key>& words, const Ranges& r) {
        build(words.data() + r.a, r.b - r.a);
        Run best{r.s, r.a, 0};
        std::uint32_t state = 0, length = 0;
        for (std::uint32_t i = r.s; i < r.e; ++i) {
            Key key = reference[i];
            if (key == absentKey) {
                state = length = 0;
                continue;
            }
            std::uint32_t next = target(state, key);
            // Shorten the match until it can be continued by this key.
            while (next == none && state != 0) {
                state = link_[state];
                length = length_[state];
                next = target(state, key);
            }
            if (next == none) {
                state = length = 0;
                continue;
            }
            state = next;
            ++length;
            if (length > best.Length) best = {i + 1 - length, r.a + firstEnd_[state] + 1 - length, length};
        }
        return best;
    }

private:
    static constexpr std::uint32_t none = std::numeric_limits<std::uint32_t>::max();

    struct Slot {
        std::uint64_t edge;  // state << 32 | key
        std::uint32_t target;
        std::uint32_t generation;
    };

    void build(const Key* words, std::uint32_t count) {
        length_.clear();
        link_.clear();
        firstEnd_.clear();
        edgesOf_.clear();
        symbols_.clear();
        // At most 2 count states and 3 count transitions; a quarter full at most.
        std::size_t size = std::bit_ceil(std::max<std::size_t>(12 * std::size_t{count}, 64));
        if (slots_.size() < size) {
            slots_.assign(size, Slot{0, 0, 0});
            generation_ = 0;
        }
        mask_ = slots_.size() - 1;
        if (++generation_ == 0) {
            std::fill(slots_.begin(), slots_.end(), Slot{0, 0, 0});
            generation_ = 1;
        }
        std::uint32_t last = addState(0, 0, none);
        for (std::uint32_t position = 0; position < count; ++position) {
            Key key = words[position];
            std::uint32_t current = addState(length_[last] + 1, position, none);
            std::uint32_t p = last;
            while (p != none && target(p, key) == none) {
                setTarget(p, key, current);
                p = link_[p];
            }
            if (p == none) {
                link_[current] = 0;
            } else {
                std::uint32_t q = target(p, key);
                if (length_[p] + 1 == length_[q]) {
                    link_[current] = q;
                } else {
                    std::uint32_t clone = addState(length_[p] + 1, firstEnd_[q], link_[q]);
                    for (std::uint32_t e = edgesOf_[q]; e != none; e = symbols_[e].next)
                        setTarget(clone, symbols_[e].key, target(q, symbols_[e].key));
                    while (p != none && target(p, key) == q) {
                        setTarget(p, key, clone);
                        p = link_[p];
                    }
                    link_[q] = link_[current] = clone;
                }
            }
            last = current;
        }
    }

    std::uint32_t addState(std::uint32_t length, std::uint32_t firstEnd, std::uint32_t link) {
        length_.push_back(length);
        firstEnd_.push_back(firstEnd);
        link_.push_back(link);
        edgesOf_.push_back(none);
        return static_cast<std::uint32_t>(length_.size() - 1);
    }

    std::uint32_t target(std::uint32_t state, Key key) const {
        std::uint64_t edge = std::uint64_t{state} << 32 | key;
        for (std::size_t slot = mixed(edge) & mask_;; slot = (slot + 1) & mask_) {
            const Slot& s = slots_[slot];
            if (s.generation != generation_) return none;
            if (s.edge == edge) return s.target;
        }
    }

    void setTarget(std::uint32_t state, Key key, std::uint32_t to) {
        std::uint64_t edge = std::uint64_t{state} << 32 | key;
        for (std::size_t slot = mixed(edge) & mask_;; slot = (slot + 1) & mask_) {
            Slot& s = slots_[slot];
            if (s.generation != generation_) {
                s = {edge, to, generation_};
                symbols_.push_back({key, edgesOf_[state]});
                edgesOf_[state] = static_cast<std::uint32_t>(symbols_.size() - 1);
                return;
            }
            if (s.edge == edge) {
                s.target = to;
                return;
            }
        }
    }

    std::vector<std::uint32_t> length_, link_, firstEnd_;
    // Each state's keys with a transition, as linked lists, for cloning.
    struct Symbol {
        Key key;
        std::uint32_t next;
    };
    std::vector<std::uint32_t> edgesOf_;
    std::vector<Symbol> symbols_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
    std::uint32_t generation_ = 0;
};

}  // namespace

std::vector<Row> differences(std::string_view transcript, const std::vector<TimedWord>& words) {
    return differences(transcript, words, RunSearch::Adaptive);
}

std::vector<Row> differences(std::string_view transcript, const std::vector<TimedWord>& words, RunSearch search) {
    std::vector<Row> rows;
    if (words.empty()) return rows;

    LoweredWords tokens = lowerWords(transcript);
    const std::size_t tokenCount = tokens.Spans.size();
    KeyTable keys(words.size());
    std::vector<Key> wordKeys(words.size());
    for (std::size_t p = 0; p < words.size(); ++p) wordKeys[p] = keys.intern(spelling(words[p].Text));
    std::vector<Key> referenceKeys(tokenCount);
    for (std::size_t i = 0; i < tokenCount; ++i) referenceKeys[i] = keys.find(spelling(tokens.word(i)));
    Index wordIndex = indexOf(wordKeys, keys.size());

    // A part whose runs outnumber its words this many times is left to the
    // automaton, which is slower per word but never worse than linear.
    const std::size_t runsPerWord = search == RunSearch::MaximalRuns ? std::numeric_limits<std::uint32_t>::max()
                                    : search == RunSearch::Automaton ? 0
                                                                     : 8;
    std::vector<Run> pool;
    bool runsKept = search != RunSearch::Automaton &&
                    maximalRuns(referenceKeys, wordKeys, runsPerWord * (tokenCount + words.size()), pool);
    if (!runsKept) pool.clear();
    SuffixAutomaton automaton;
    const std::size_t last = words.size() - 1;

    // The splits are kept on an explicit stack rather than the call stack, so
    // that depth is no concern; the right part is pushed before the left, which
    // keeps the rows in left-to-right order. Each pending part's runs sit in
    // the pool in the same order as the parts on the stack, so the part taken
    // off the stack always owns the top of the pool.
    std::vector<Ranges> pending{{0, static_cast<std::uint32_t>(tokenCount), 0,
                                 static_cast<std::uint32_t>(words.size()), 0, pool.size(), !runsKept}};
    while (!pending.empty()) {
        Ranges r = pending.back();
        pending.pop_back();
        std::size_t runCount = r.runsEnd - r.runsBegin;
        if (!r.automaton && runCount > runsPerWord * (r.e - r.s + r.b - r.a)) {
            r.automaton = true;
            pool.resize(r.runsBegin);
            r.runsEnd = r.runsBegin;
        }
        Run run;
        if (r.automaton) {
            run = automaton.longest(referenceKeys, wordKeys, r);
        } else {
            run = longestRun(pool, r);
            if (run.Length == 0) run = firstCommonKey(referenceKeys, wordIndex, r);
        }
        if (run.Length == 0) {
            pool.resize(r.runsBegin);
            if (r.s == r.e && r.a == r.b) continue;
            Row row;
            row.First = r.a;
            row.Last = r.b;
            for (std::uint32_t i = r.s; i < r.e; ++i) {
                if (i > r.s) row.Site.push_back(' ');
                row.Site += tokens.word(i);
            }
            row.Start = std::max(0.0, words[r.a > 0 ? r.a - 1 : 0].Start - replayLeadIn);
            row.End = words[std::min<std::size_t>(r.b, last)].End + replayLeadOut;
            rows.push_back(std::move(row));
            continue;
        }

        Ranges left{r.s, run.Reference, r.a, run.Word, 0, 0, r.automaton};
        Ranges right{run.Reference + run.Length, r.e, run.Word + run.Length, r.b, 0, 0, r.automaton};
        // Clip the runs into the two sides behind the parent's runs, then
        // move them down over the parent's.
        std::size_t top = pool.size();
        Run part;
        for (std::size_t k = r.runsBegin; k < top; ++k)
            if (clipped(pool[k], right.s, right.e, right.a, right.b, part)) pool.push_back(part);
        std::size_t rightCount = pool.size() - top;
        for (std::size_t k = r.runsBegin; k < top; ++k)
            if (clipped(pool[k], left.s, left.e, left.a, left.b, part)) pool.push_back(part);
        std::size_t leftCount = pool.size() - top - rightCount;
        std::copy(pool.begin() + top, pool.end(), pool.begin() + r.runsBegin);
        pool.resize(r.runsBegin + rightCount + leftCount);
        right.runsBegin = r.runsBegin;
        right.runsEnd = left.runsBegin = r.runsBegin + rightCount;
        left.runsEnd = left.runsBegin + leftCount;

        // A side that is empty in one list holds no runs, so skipping it
        // leaves nothing behind in the pool.
        if (right.s < right.e || right.a < right.b) pending.push_back(right);
        if (left.s < left.e || left.a < left.b) pending.push_back(left);
    }
    return rows;
}

}  // namespace murmelo
