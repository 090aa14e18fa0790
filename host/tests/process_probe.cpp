// Runs one child the way setup does, with the child's output on this
// process's own streams, then prints the outcome; the tests read both.
//
// With --no-spare-descriptors first, every descriptor this process may have
// is taken but the three that starting a child takes itself, so the child
// cannot set up its streams. The child's streams are left unset, and the
// outcome goes to standard error: standard output must stay empty.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/process.h"

namespace {

bool takeAllButThreeDescriptors() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    limit.rlim_cur = 64;
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return false;
    std::vector<int> taken;
    while (true) {
        int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        if (fd < 0) break;
        taken.push_back(fd);
    }
    if (taken.size() < 3) return false;
    // The null device and the two ends of the pipe that reports a failed start.
    for (int i = 0; i < 3; ++i) {
        ::close(taken.back());
        taken.pop_back();
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    if (std::string(argv[1]) == "--no-spare-descriptors") {
        if (argc < 3 || !takeAllButThreeDescriptors()) return 2;
        std::vector<std::string> arguments(argv + 3, argv + argc);
        auto ran = murmelo::command(murmelo::Context::never(), argv[2], arguments).run();
        std::fprintf(stderr, "after: %s\n", ran ? "ok" : ran.error().text.c_str());
        return ran ? 0 : 1;
    }
    std::vector<std::string> arguments(argv + 2, argv + argc);
    std::fputs("before\n", stdout);
    std::fflush(stdout);
    auto ran = murmelo::runWithHostOutput(murmelo::Context::never(), argv[1], arguments);
    std::printf("after: %s\n", ran ? "ok" : ran.error().text.c_str());
    return ran ? 0 : 1;
}
