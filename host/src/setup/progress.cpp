#include "setup/progress.h"

#include <cstdio>

#include "platform/platform.h"

namespace murmelo {

namespace {

// Often enough to look live, rarely enough that a fast loopback download is
// not slowed by a terminal.
constexpr auto redrawInterval = std::chrono::milliseconds(200);
constexpr double megabyte = 1e6;

}  // namespace

std::string progressLine(std::int64_t received, std::int64_t expected, double seconds) {
    int percent = expected > 0 ? static_cast<int>(received * 100 / expected) : 0;
    double speed = seconds > 0 ? static_cast<double>(received) / megabyte / seconds : 0;
    char line[96];
    std::snprintf(line, sizeof line, "%4d%%  %.1f of %.1f MB  %.1f MB/s", percent,
                  static_cast<double>(received) / megabyte, static_cast<double>(expected) / megabyte, speed);
    return line;
}

TerminalProgress::TerminalProgress() : enabled_(platform::standardOutputIsTerminal()), started_(Clock::now()) {}

TerminalProgress::~TerminalProgress() { finish(); }

DownloadProgress TerminalProgress::observer() {
    if (!enabled_) return {};
    return [this](std::int64_t received, std::int64_t expected) { update(received, expected, false); };
}

void TerminalProgress::update(std::int64_t received, std::int64_t expected, bool force) {
    received_ = received;
    expected_ = expected;
    auto now = Clock::now();
    if (!force && shown_ && now - lastDrawn_ < redrawInterval) return;
    lastDrawn_ = now;
    shown_ = true;
    double seconds = std::chrono::duration<double>(now - started_).count();
    // Back to the line's start, the figures, then clear what a longer
    // earlier line left.
    std::string line = "\r";
    line += progressLine(received, expected, seconds);
    line += "\033[K";
    platform::writeStandardOutput(line);
}

void TerminalProgress::finish() {
    if (!shown_) return;
    update(received_, expected_, true);
    platform::writeStandardOutput("\n");
    shown_ = false;
    enabled_ = false;
}

}  // namespace murmelo
