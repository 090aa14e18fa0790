#include "compare/recognize.h"

#include <charconv>

#include "models/catalogue.h"
#include "core/files.h"
#include "platform/platform.h"
#include "core/process.h"

namespace murmelo {

namespace {

Status decodeToken(const json::Value& value, CliToken& token) {
    token.Time = 0;  // a token without "t_dtw" reads as time zero
    return json::decodeRecord(value, {"Text", "t_dtw", "P"}, [&](size_t field, const json::Value& member) {
        switch (field) {
            case 0: return json::decodeText(member, token.Text);
            case 1: return json::decodeInt64(member, token.Time);
            default: return json::decodeDouble(member, token.P);
        }
    });
}

Status decodeSegment(const json::Value& value, Segment& segment) {
    return json::decodeRecord(value, {"Text", "Offsets", "Tokens"}, [&](size_t field, const json::Value& member) {
        switch (field) {
            case 0: return json::decodeText(member, segment.Text);
            case 1:
                return json::decodeRecord(member, {"From", "To"}, [&](size_t part, const json::Value& offset) {
                    return json::decodeInt64(offset, part == 0 ? segment.Offsets.From : segment.Offsets.To);
                });
            default: return json::decodeList(member, segment.Tokens, decodeToken);
        }
    });
}

}  // namespace

void ProgressLog::write(std::string_view bytes) {
    pending_.append(bytes);
    size_t start = 0;
    while (true) {
        auto newline = pending_.find('\n', start);
        if (newline == std::string::npos) break;
        parseLine(std::string_view(pending_).substr(start, newline - start));
        start = newline + 1;
    }
    pending_.erase(0, start);
}

void ProgressLog::parseLine(std::string_view line) {
    // The leftmost match of "progress =\s*(\d+)%".
    static constexpr std::string_view marker = "progress =";
    for (size_t at = line.find(marker); at != std::string_view::npos; at = line.find(marker, at + 1)) {
        size_t digits = at + marker.size();
        while (digits < line.size() && (line[digits] == ' ' || line[digits] == '\t' || line[digits] == '\n' ||
                                        line[digits] == '\f' || line[digits] == '\r'))
            ++digits;
        size_t end = digits;
        while (end < line.size() && line[end] >= '0' && line[end] <= '9') ++end;
        if (end == digits || end >= line.size() || line[end] != '%') continue;
        int value = 0;
        auto parsed = std::from_chars(line.data() + digits, line.data() + end, value);
        if (parsed.ec != std::errc()) value = 0;  // too many digits to read
        value = std::min(value, 99);
        if (value > last_) {
            last_ = value;
            report_(value);
        }
        return;
    }
}

int recognitionThreads(unsigned logicalProcessors) {
    if (logicalProcessors > 8) return 4;
    return std::max(1, std::min(2, static_cast<int>(logicalProcessors / 2)));
}

bool vectorEngineSupported(const CpuidQuery& cpuid, const std::function<std::uint64_t()>& xgetbv) {
    auto leaf0 = cpuid(0, 0);
    if (!leaf0 || leaf0->eax < 7) return false;
    auto leaf1 = cpuid(1, 0);
    if (!leaf1 || (leaf1->ecx & 0x38001000u) != 0x38001000u) return false;
    if ((xgetbv() & 0x6u) != 0x6u) return false;
    auto leaf7 = cpuid(7, 0);
    return leaf7 && (leaf7->ebx & (1u << 5)) != 0;
}

bool hasVectorEngineCPU() { return vectorEngineSupported(platform::cpuid, platform::extendedControlRegister0); }

std::string recognizer(const Toolset& toolset) {
    return (toolset.binDir / platform::programFile(hasVectorEngineCPU() ? "whisper-cli-avx2" : "whisper-cli")).string();
}

std::vector<std::string> converterArguments(const std::string& recording, const std::string& wav) {
    return {"-nostdin", "-v",  "error", "-protocol_whitelist", "file", "-i", recording, "-map",
            "0:a:0",    "-vn", "-sn",   "-dn",                 "-t",   "601", "-ac",    "1",
            "-ar",      "16000", "-acodec", "pcm_s16le",       "-fflags", "+bitexact", wav};
}

std::vector<std::string> recognizerArguments(const std::string& model, int threads, const std::string& dtwPreset,
                                             const std::string& wav, const std::string& resultBase) {
    return {"-m",  model, "-l",   "en",      "-t",  std::to_string(threads), "-bs", "5", "-mc", "0",
            "-ng", "-ojf", "-ml", "1",       "-sow", "-nfa", "-dtw", dtwPreset, "-f", wav, "-of", resultBase,
            "-pp"};
}

Result<std::vector<Segment>> decodeTranscription(std::string& document) {
    json::Document parsed;
    // The recogniser writes a control character of a token's text raw; one
    // such byte must not cost the whole recording its words. Its size follows
    // from the recording's, which is limited, not from what a page sends.
    if (auto status = json::parseInPlaceAllowingControlCharacters(document, parsed, json::noValueLimit); !status)
        return std::unexpected(status.error());
    std::vector<Segment> segments;
    auto status = json::decodeRecord(parsed, {"Transcription"}, [&](size_t, const json::Value& value) {
        return json::decodeList(value, segments, decodeSegment);
    });
    if (!status) return std::unexpected(status.error());
    return segments;
}

Result<std::vector<TimedWord>> recognize(const Toolset& toolset, const Context& context, const std::string& model,
                                         const Report& report, std::span<const std::uint8_t> recording) {
    const CatalogueEntry* entry = findModel(toolset, model);
    if (!entry) return fail(recognitionFailed);
    auto work = WorkFolder::create(platform::temporaryFolder(), "veroka-whisper-");
    if (!work) return std::unexpected(work.error());
    auto recordingPath = work->path() / "recording";
    auto wavPath = work->path() / "audio.wav";
    auto resultBase = work->path() / "result";
    if (auto written = writePrivateFile(recordingPath, recording); !written) return std::unexpected(written.error());

    auto converter = command(context, (toolset.binDir / platform::programFile("ffmpeg")).string(),
                             converterArguments(recordingPath.string(), wavPath.string()));
    // A converter stopped because the comparison was cancelled (its input
    // closed, a request to end) says nothing about the recording.
    if (!converter.run())
        return context.done() ? fail(ErrorKind::Cancelled, recognitionCancelled)
                              : invalidInput(unreadableAudio);

    auto info = platform::fileInfo(wavPath);
    if (!info) return std::unexpected(fileError("stat", wavPath, info.error()));
    if (info->size > maxConvertedBytes) return invalidInput(tooLongAudio);

    // The recogniser reads its arguments and opens its files in the system's
    // code page, which need not spell the user's folder name.
    auto modelFile = platform::ansiProgramPath(modelPath(toolset, *entry));
    if (!modelFile) return std::unexpected(modelFile.error());
    auto wav = platform::ansiProgramPath(wavPath);
    if (!wav) return std::unexpected(wav.error());
    auto result = platform::ansiProgramPath(resultBase);
    if (!result) return std::unexpected(result.error());

    int threads = recognitionThreads(platform::logicalProcessorCount());
    auto progress = std::make_shared<ProgressLog>(report);
    auto whisper = command(context, recognizer(toolset),
                           recognizerArguments(*modelFile, threads, entry->dtwPreset, *wav, *result));
    whisper.error = ChildStream::to([progress](std::string_view bytes) { progress->write(bytes); });
    if (!whisper.run())
        return context.done() ? fail(ErrorKind::Cancelled, recognitionCancelled) : fail(recognitionFailed);

    auto resultPath = resultBase;
    resultPath += ".json";
    auto document = readWholeFile(resultPath);
    if (!document) return std::unexpected(document.error());
    auto segments = decodeTranscription(*document);
    if (!segments) return std::unexpected(segments.error());
    return timedWords(*segments);
}

}  // namespace murmelo
