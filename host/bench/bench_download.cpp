// One verified download, measured: wall time, throughput and the process's
// peak resident memory. Each size runs in a process of its own, so that the
// peak belongs to that download alone; tools/bench/download.sh compares
// sizes and sets the figures against curl on the same address.
//
// With --hash SIZE it measures instead how fast this processor computes the
// SHA-256 of SIZE bytes in one thread: no verified download can be faster.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/digest.h"
#include "models/download.h"

namespace {

// The peak resident memory of this program's own address space (VmHWM).
// getrusage's figure would not do: it keeps the peak of whatever ran in the
// process before exec, such as the Python benchmark that started it.
long peakKiB() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::atol(line.c_str() + 6);
    return -1;
}

int hashOnly(long long size) {
    std::vector<char> block(std::size_t{1} << 20);
    std::uint32_t state = 1;
    for (auto& byte : block) byte = static_cast<char>((state = state * 1103515245 + 12345) >> 16);
    murmelo::Sha256 hash;
    auto start = std::chrono::steady_clock::now();
    for (long long left = size; left > 0; left -= static_cast<long long>(block.size()))
        hash.update(block.data(), static_cast<std::size_t>(std::min<long long>(left, std::ssize(block))));
    if (hash.hexDigest().empty()) return 1;
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // seconds, MB/s
    std::printf("%.3f %.1f\n", seconds, static_cast<double>(size) / seconds / 1e6);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--hash") return hashOnly(std::atoll(argv[2]));
    if (argc != 5) {
        std::fprintf(stderr, "usage: %s ADDRESS SIZE SHA256 DESTINATION | --hash SIZE\n", argv[0]);
        return 2;
    }
    murmelo::ModelSpec spec{std::filesystem::path(argv[4]).filename().string(), argv[3], std::atoll(argv[2])};
    long before = peakKiB();
    auto start = std::chrono::steady_clock::now();
    auto result = murmelo::downloadChecked(murmelo::Context::never(), argv[1], argv[4], spec, {},
                                           murmelo::systemTrustStore(), murmelo::downloadStallTimeShipped);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!result) {
        std::fprintf(stderr, "download failed: %s\n", result.error().text.c_str());
        return 1;
    }
    // seconds, MB/s, peak KiB before the download, peak KiB after it
    std::printf("%.3f %.1f %ld %ld\n", seconds, static_cast<double>(spec.size) / seconds / 1e6, before, peakKiB());
    return 0;
}
