#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "protocol/json.h"
#include "protocol/request.h"
#include "platform/platform.h"
#include "compare/timing.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* unreadableAudio = "Local Whisper could not read the recording's audio format.";
// The failure of a recognition whose context ended; never sent to anyone.
inline constexpr const char* recognitionCancelled = "recognition cancelled";
inline constexpr const char* tooLongAudio = "Recordings must be 10 minutes or shorter.";
inline constexpr const char* recognitionFailed =
    "Local Whisper could not process the recording. Check the Whisper installation.";

// 600 seconds of 16 kHz 16-bit mono and 100 bytes for the WAV header. The
// converter stops at 601 seconds, so every longer recording lands above it.
inline constexpr std::int64_t maxConvertedBytes = 19200100;

// Turns the recogniser's standard error into progress reports: every line
// with "progress = N%" reports N (at most 99) when it is above the last one.
class ProgressLog {
public:
    explicit ProgressLog(Report report) : report_(std::move(report)) {}
    void write(std::string_view bytes);

private:
    void parseLine(std::string_view line);

    std::string pending_;
    Report report_;
    int last_ = 0;
};

// The recogniser's threads for a machine with this many logical processors:
// half of them, one to two, and four on machines with more than eight.
int recognitionThreads(unsigned logicalProcessors);

// True when the processor and the operating system support the AVX2 build:
// a standard leaf 7, FMA, OSXSAVE, AVX and F16C, the SSE and AVX register
// state enabled, and AVX2. The tests run in this order and the first that
// fails decides, so XGETBV is only asked once OSXSAVE is known.
using CpuidQuery = std::function<std::optional<platform::CpuidRegisters>(std::uint32_t, std::uint32_t)>;
bool vectorEngineSupported(const CpuidQuery& cpuid, const std::function<std::uint64_t()>& xgetbv);
bool hasVectorEngineCPU();

// The recogniser build to run: the AVX2 build where the processor allows it.
std::string recognizer(const Toolset& toolset);

// The converter's and the recogniser's argument lists.
std::vector<std::string> converterArguments(const std::string& recording, const std::string& wav);
std::vector<std::string> recognizerArguments(const std::string& model, int threads, const std::string& dtwPreset,
                                             const std::string& wav, const std::string& resultBase);

// Decodes the recogniser's JSON result into its segments.
Result<std::vector<Segment>> decodeTranscription(std::string& document);

// Transcribes one recording with an installed catalogue model into timed words.
Result<std::vector<TimedWord>> recognize(const Toolset& toolset, const Context& context, const std::string& model,
                                         const Report& report, std::span<const std::uint8_t> recording);

}  // namespace murmelo
