// Speed of the difference rows on the longest passage, against Python's
// difflib on the same spelled keys as the named baseline.
//
//   bench_rows cases          prints the cases' keys for the baseline script
//   bench_rows run BASELINE   times the host on the same cases and prints
//                             each time per call with the ratio to the
//                             baseline's time ("name seconds" lines)
//
// tools/bench/rows.sh runs both steps and the baseline in one go.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "compare/rows.h"
#include "compare/timing.h"
#include "compare/words.h"

using namespace murmelo;

namespace {

constexpr int passageWords = 1600;

struct Case {
    std::string name;
    std::string transcript;
    std::vector<TimedWord> words;
};

// Word lists shaped like English: a few very common words, a long tail.
const std::vector<std::string> commonWords = {
    "the", "of",  "and",   "to",   "a",     "in",    "is",   "it",   "that",  "was",  "he",    "for",  "on",
    "are", "as",  "with",  "his",  "they",  "i",     "at",   "be",   "this",  "have", "from",  "or",   "one",
    "had", "by",  "word",  "but",  "not",   "what",  "all",  "were", "we",    "when", "your",  "can",  "said",
    "there", "use", "an",  "each", "which", "she",   "do",   "how",  "their", "if",   "will",  "up",   "other",
    "about", "out", "many", "then", "them", "these", "so",   "some", "her",   "would", "make", "like", "him",
    "into", "time", "has", "look", "two",   "more",  "write", "go",  "see",   "number", "no",  "way",  "could",
    "people", "my", "than", "first", "water", "been", "call", "who", "oil",  "its",  "now",   "find", "long",
    "down", "day", "did",  "get",  "come",  "made",  "may",  "part", "don't", "7",    "seven", "12",  "twenty"};

std::string vocabularyWord(std::size_t rank) {
    if (rank < commonWords.size()) return commonWords[rank];
    // Made-up but word-like: "lorvat", "tesmik", …
    static const char* syllables[] = {"lor", "vat", "tes", "mik", "an", "del", "ru", "pon", "shi", "gle", "ca", "bro"};
    std::string word;
    for (std::size_t n = rank; word.size() < 4 || n > 0; n /= 12) word += syllables[n % 12];
    return word;
}

std::vector<TimedWord> timed(const std::vector<std::string>& texts) {
    std::vector<TimedWord> words;
    double now = 0.0;
    for (const auto& text : texts) {
        words.push_back({text, now, now + 0.3, 0.9});
        now += 0.35;
    }
    return words;
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    for (std::size_t i = 0; i < words.size(); ++i) {
        if (i > 0) text += i % 17 == 0 ? ". " : i % 7 == 0 ? ", " : " ";
        text += words[i];
    }
    return text + ".";
}

std::vector<Case> makeCases() {
    std::mt19937 random(1600);
    // A Zipf distribution over 3,000 word ranks.
    std::vector<double> weights;
    for (int rank = 1; rank <= 3000; ++rank) weights.push_back(1.0 / rank);
    std::discrete_distribution<std::size_t> zipf(weights.begin(), weights.end());
    std::uniform_real_distribution<double> unit(0.0, 1.0);

    std::vector<std::string> reference;
    for (int i = 0; i < passageWords; ++i) reference.push_back(vocabularyWord(zipf(random)));
    // About one word in ten changed: mostly misheard, sometimes dropped or
    // doubled by an extra word, keeping the length near 1,600.
    std::vector<std::string> heard;
    for (const auto& word : reference) {
        double roll = unit(random);
        if (roll < 0.07) {
            heard.push_back(vocabularyWord(zipf(random)));
        } else if (roll < 0.085) {
        } else if (roll < 0.1) {
            heard.push_back(word);
            heard.push_back(vocabularyWord(zipf(random)));
        } else {
            heard.push_back(word);
        }
    }
    std::vector<Case> cases;
    cases.push_back({"passage, 1 word in 10 changed", joined(reference), timed(heard)});

    std::vector<std::string> same(passageWords, "the");
    cases.push_back({"one repeated word", joined(same), timed(same)});

    // Every word distinct, every other one misheard: 800 splits nested in one another.
    std::vector<std::string> distinct, alternate;
    for (int i = 0; i < passageWords; ++i) {
        distinct.push_back(vocabularyWord(3000 + i));
        alternate.push_back(i % 2 ? vocabularyWord(9000 + i) : distinct.back());
    }
    cases.push_back({"every other word changed", joined(distinct), timed(alternate)});

    // Two words read in turn, heard each twice: every pair of words is a
    // common run, the hardest kind of input found for the splitting. Half the
    // length, since difflib needs seconds for it.
    std::vector<std::string> turns, doubled;
    for (int i = 0; i < passageWords / 4; ++i) {
        turns.insert(turns.end(), {"yes", "no"});
        doubled.insert(doubled.end(), {"yes", "yes", "no", "no"});
    }
    doubled.resize(turns.size());
    cases.push_back({"two words, each heard twice", joined(turns), timed(doubled)});
    return cases;
}

void printKeys(const char* tag, const std::vector<std::string>& keys) {
    std::printf("%s", tag);
    for (const auto& key : keys) std::printf(" %s", key.c_str());
    std::printf("\n");
}

// The best, over several rounds, of the mean time per call in a round.
template <class Call>
double secondsPerCall(Call&& call) {
    using Clock = std::chrono::steady_clock;
    auto begin = Clock::now();
    call();
    double once = std::chrono::duration<double>(Clock::now() - begin).count();
    int calls = static_cast<int>(std::clamp(0.2 / std::max(once, 1e-9), 1.0, 100000.0));
    double best = once;
    for (int round = 0; round < 7; ++round) {
        begin = Clock::now();
        for (int i = 0; i < calls; ++i) call();
        best = std::min(best, std::chrono::duration<double>(Clock::now() - begin).count() / calls);
    }
    return best;
}

// Recogniser output carrying the given words: 20 words a segment, each word
// split into two tokens, with control tokens at both ends.
std::vector<Segment> segmentsOf(const std::vector<TimedWord>& words) {
    std::vector<Segment> segments;
    for (std::size_t i = 0; i < words.size(); i += 20) {
        Segment segment;
        segment.Offsets = {static_cast<std::int64_t>(i * 350), static_cast<std::int64_t>((i + 20) * 350)};
        segment.Tokens.push_back({"[_BEG_]", 0, 1.0});
        for (std::size_t k = i; k < std::min(i + 20, words.size()); ++k) {
            std::string text = " " + words[k].Text;
            segment.Text += text;
            std::size_t half = std::max<std::size_t>(text.size() / 2, 1);
            auto time = static_cast<std::int64_t>(words[k].End * 100);
            segment.Tokens.push_back({text.substr(0, half), time - 5, 0.8});
            segment.Tokens.push_back({text.substr(half), time, 0.9});
        }
        segment.Text += ".";
        segment.Tokens.push_back({".", static_cast<std::int64_t>((i + 20) * 35), 0.5});
        segment.Tokens.push_back({"[_TT_1500]", 1500, 1.0});
        segments.push_back(std::move(segment));
    }
    return segments;
}

int printCases(const std::vector<Case>& cases) {
    for (const auto& c : cases) {
        std::printf("C %s\n", c.name.c_str());
        std::vector<std::string> referenceKeys, wordKeys;
        for (const auto& token : tokenize(c.transcript)) referenceKeys.emplace_back(spelling(token));
        for (const auto& word : c.words) wordKeys.emplace_back(spelling(word.Text));
        printKeys("A", referenceKeys);
        printKeys("B", wordKeys);
    }
    return 0;
}

int run(const std::vector<Case>& cases, const char* baselinePath) {
    std::map<std::string, double> baseline;
    std::ifstream file(baselinePath);
    for (std::string line; std::getline(file, line);) {
        auto cut = line.rfind(' ');
        if (cut != std::string::npos) baseline[line.substr(0, cut)] = std::stod(line.substr(cut + 1));
    }
    std::printf("%-32s %8s %7s %6s %12s %12s %8s\n", "case", "ref", "heard", "rows", "differences",
                "difflib", "ratio");
    for (const auto& c : cases) {
        std::size_t rows = differences(c.transcript, c.words).size();
        double host = secondsPerCall([&] {
            auto result = differences(c.transcript, c.words);
            if (result.size() != rows) std::abort();
        });
        auto found = baseline.find(c.name);
        double python = found == baseline.end() ? NAN : found->second;
        std::printf("%-32s %8zu %7zu %6zu %9.1f us %9.1f us %7.0fx\n", c.name.c_str(),
                    tokenize(c.transcript).size(), c.words.size(), rows, host * 1e6, python * 1e6, python / host);
    }
    const Case& passage = cases.front();
    double tokenizing = secondsPerCall([&] {
        if (tokenize(passage.transcript).empty()) std::abort();
    });
    auto segments = segmentsOf(passage.words);
    double timing = secondsPerCall([&] {
        if (timedWords(segments).size() != passage.words.size()) std::abort();
    });
    std::printf("tokenize, 1,600-word passage: %.1f us; timedWords, %zu words in %zu segments: %.1f us\n",
                tokenizing * 1e6, passage.words.size(), segments.size(), timing * 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    auto cases = makeCases();
    std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "cases" && argc == 2) return printCases(cases);
    if (mode == "run" && argc == 3) return run(cases, argv[2]);
    std::fprintf(stderr, "usage: bench_rows cases | bench_rows run BASELINE\n");
    return 2;
}
