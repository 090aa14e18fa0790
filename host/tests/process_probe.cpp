// Runs one child the way setup does, with the child's output on this
// process's own streams, then prints the outcome; the tests read both.
#include <cstdio>
#include <string>
#include <vector>

#include "core/process.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::fputs("before\n", stdout);
    std::fflush(stdout);
    auto ran = murmelo::runSetup(murmelo::Context::never(), argv[1], arguments);
    std::printf("after: %s\n", ran ? "ok" : ran.error().text.c_str());
    return ran ? 0 : 1;
}
