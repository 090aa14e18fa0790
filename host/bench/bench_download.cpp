// One verified download, measured: wall time, throughput and the process's
// peak resident memory. Each size runs in a process of its own, so that the
// peak belongs to that download alone; tools/bench-download.sh compares
// sizes and sets the figures against curl on the same address.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "models/download.h"

namespace {

long peakKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ADDRESS SIZE SHA256 DESTINATION\n", argv[0]);
        return 2;
    }
    murmelo::ModelSpec spec{std::filesystem::path(argv[4]).filename().string(), argv[3], std::atoll(argv[2])};
    long before = peakKiB();
    auto start = std::chrono::steady_clock::now();
    auto result = murmelo::downloadChecked(murmelo::Context::never(), argv[1], argv[4], spec, {},
                                           murmelo::systemTrustStore());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().text.c_str());
        return 1;
    }
    // seconds, MB/s, peak KiB before the download, peak KiB after it
    std::printf("%.3f %.1f %ld %ld\n", seconds, static_cast<double>(spec.size) / seconds / 1e6, before, peakKiB());
    return 0;
}
