#pragma once

// One line of download progress for a person at a terminal: percent,
// megabytes of megabytes and speed, rewritten in place as the bytes arrive
// and finished with a line break before anything else is written. Where
// standard output is no terminal it writes nothing at all, so a log or an
// installer reading the output sees only the fixed lines.

#include <chrono>
#include <cstdint>
#include <string>

#include "models/download.h"

namespace murmelo {

// The text of the line, without the carriage return: "  42%  149.2 of 355.2 MB  12.3 MB/s".
std::string progressLine(std::int64_t received, std::int64_t expected, double seconds);

class TerminalProgress {
public:
    // Shown only when standard output is a terminal.
    TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;
    // Finishes the line, if one was shown.
    ~TerminalProgress();

    // What to hand the download; empty when nothing is shown.
    DownloadProgress observer();
    // Ends the line that was shown with its last figures and a line break.
    void finish();

private:
    using Clock = std::chrono::steady_clock;
    void update(std::int64_t received, std::int64_t expected, bool force);

    bool enabled_ = false;
    bool shown_ = false;
    Clock::time_point started_;
    Clock::time_point lastDrawn_;
    std::int64_t received_ = 0;
    std::int64_t expected_ = 0;
};

}  // namespace murmelo
