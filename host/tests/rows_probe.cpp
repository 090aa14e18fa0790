// Runs `differences` on cases read from standard input and prints the rows,
// for tests that compare the alignment with an independent model.
//
// Input, per case:     "T <transcript>", then one "W <text> <start> <end>"
//                      per recognised word, then "E".
// Output, per case:    one "R <first> <last> <start> <end> <site>" per row,
//                      then "E"; times printed so that they read back exactly.
//
// An optional argument, "runs" or "automaton", forces one run search.

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "compare/rows.h"

int main(int argc, char** argv) {
    std::ios::sync_with_stdio(false);
    std::string searchName = argc > 1 ? argv[1] : "adaptive";
    murmelo::RunSearch search = murmelo::RunSearch::Adaptive;
    if (searchName == "runs") {
        search = murmelo::RunSearch::MaximalRuns;
    } else if (searchName == "automaton") {
        search = murmelo::RunSearch::Automaton;
    } else if (searchName != "adaptive") {
        std::cerr << "rows_probe: unknown search: " << searchName << '\n';
        return 2;
    }
    std::string transcript;
    std::vector<murmelo::TimedWord> words;
    std::string out;
    char number[64];
    for (std::string line; std::getline(std::cin, line);) {
        if (line.starts_with("T ")) {
            transcript = line.substr(2);
            words.clear();
        } else if (line.starts_with("W ")) {
            std::istringstream fields(line.substr(2));
            std::string text, start, end;
            fields >> text >> start >> end;
            words.push_back({text, std::strtod(start.c_str(), nullptr), std::strtod(end.c_str(), nullptr), 0.0});
        } else if (line == "E") {
            for (const auto& row : murmelo::differences(transcript, words, search)) {
                std::snprintf(number, sizeof number, "R %lld %lld ", static_cast<long long>(row.First),
                              static_cast<long long>(row.Last));
                out += number;
                std::snprintf(number, sizeof number, "%.17g %.17g ", row.Start, row.End);
                out += number;
                out += row.Site;
                out += '\n';
            }
            out += "E\n";
        } else {
            std::cerr << "rows_probe: unreadable line: " << line << '\n';
            return 2;
        }
    }
    std::cout << out;
    return 0;
}
