#include "compare/compare.h"

#include <algorithm>
#include <optional>

#include "models/catalogue.h"
#include "core/digest.h"
#include "models/download.h"
#include "core/files.h"
#include "platform/platform.h"
#include "compare/recognize.h"
#include "compare/rows.h"
#include "compare/words.h"
#include "core/launcher.h"
#include "core/leftovers.h"

namespace murmelo {

namespace {

constexpr std::size_t maxTranscriptWords = 1600;
constexpr std::size_t maxRecording = 25165824;  // 24 MiB
constexpr std::size_t cacheEntriesKept = 150;

Status decodeTimedWord(const json::Value& value, TimedWord& word) {
    return json::decodeRecord(value, {"Text", "Start", "End", "Confidence"},
                              [&](size_t field, const json::Value& member) {
                                  switch (field) {
                                      case 0: return json::decodeText(member, word.Text);
                                      case 1: return json::decodeDouble(member, word.Start);
                                      case 2: return json::decodeDouble(member, word.End);
                                      default: return json::decodeDouble(member, word.Confidence);
                                  }
                              });
}

// A cache entry that cannot be read or decoded is no entry.
std::optional<std::vector<TimedWord>> lookUp(const std::filesystem::path& entry) {
    auto content = readWholeFile(entry);
    if (!content) return std::nullopt;
    json::Document document;
    if (!json::parseInPlace(*content, document)) return std::nullopt;
    // The entry is an array; null would read as an empty list but is no entry we wrote.
    if (!document.IsArray()) return std::nullopt;
    std::vector<TimedWord> words;
    if (!json::decodeList(document, words, decodeTimedWord)) return std::nullopt;
    return words;
}

json::Node wordRecord(const TimedWord& word) {
    return json::Record{{{"Text", word.Text}, {"Start", word.Start}, {"End", word.End}, {"Confidence", word.Confidence}}};
}

json::Node rowRecord(const Row& row) {
    return json::Record{{{"first", row.First}, {"last", row.Last}, {"site", row.Site}, {"start", row.Start},
                         {"end", row.End}}};
}

// The private folders of recognitions and assessments that a killed host or
// assessor could not remove. A recognition's folder lives no longer than its
// deadline; an assessment's only while its converter runs, 15 seconds at most.
void removeRecognitionLeftovers(const Toolset& toolset) {
    constexpr std::chrono::minutes margin{5};
    auto temporary = platform::temporaryFolder();
    removeLeftovers(temporary, "veroka-whisper-",
                    std::chrono::duration_cast<std::chrono::seconds>(toolset.settings->recognitionDeadline + margin));
    removeLeftovers(temporary, assessorFolderPrefix, margin);
}

json::Node reply(const std::string& transcript, const std::vector<TimedWord>& words) {
    json::Array wordArrays;
    wordArrays.reserve(words.size());
    for (const auto& word : words) wordArrays.emplace_back(json::Array{word.Text, word.Start, word.End, word.Confidence});
    json::Array rows;
    for (const auto& row : differences(transcript, words)) rows.push_back(rowRecord(row));
    bool empty = words.empty();
    return json::Map{{"words", std::move(wordArrays)}, {"rows", std::move(rows)}, {"empty", empty}};
}

}  // namespace

std::filesystem::path cacheFolder(const Toolset& toolset) { return toolset.dataDir / "words-q5-dtw-v1"; }

void cacheWords(const std::filesystem::path& folder, const std::filesystem::path& entry, const std::string& content) {
    if (!createFolders(folder)) return;
    if (!replaceFile(entry, content, 0600)) return;

    struct Entry {
        std::filesystem::path path;
        std::filesystem::file_time_type modified;
    };
    std::vector<Entry> entries;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error), end;
    // A listing that fails part way uses what it got.
    for (; !error && listing != end; listing.increment(error)) {
        const auto& item = *listing;
        if (!item.path().filename().string().ends_with(".json")) continue;
        std::error_code infoError;
        if (item.is_directory(infoError) || infoError) continue;
        auto modified = item.last_write_time(infoError);
        if (infoError) continue;
        entries.push_back({item.path(), modified});
    }
    if (entries.size() <= cacheEntriesKept) return;
    std::nth_element(entries.begin(), entries.begin() + cacheEntriesKept, entries.end(),
                     [](const Entry& a, const Entry& b) { return a.modified > b.modified; });
    for (auto it = entries.begin() + cacheEntriesKept; it != entries.end(); ++it) {
        std::error_code ignored;
        std::filesystem::remove(it->path, ignored);
    }
}

Result<json::Node> compare(const Toolset& toolset, const Context& context, const Report& report,
                           const Request& request) {
    if (request.Site.size() > maxTranscriptBytes || tokenize(request.Site).size() > maxTranscriptWords)
        return invalidInput(transcriptTooLong);
    if (request.Audio.empty() || request.Audio.size() > maxRecording)
        return invalidInput(recordingEmptyOrTooLarge);
    std::string model = request.Model.empty() ? toolset.settings->defaultModel : request.Model;
    if (!findModel(toolset, model) || !status(toolset, model)) return fail(ErrorKind::NotFound, modelNotInstalled);

    auto folder = cacheFolder(toolset);
    auto entry = folder / (model + "-" + sha256Hex(request.Audio.span()) + ".json");
    if (auto cached = lookUp(entry)) {
        // The entry's time is the time of its last use, which the trim goes by.
        (void)platform::touch(entry);
        return reply(request.Site, *cached);
    }

    auto deadline = Context::withDeadline(toolset.settings->recognitionDeadline, context);
    removeRecognitionLeftovers(toolset);
    report(0);
    auto words = recognize(toolset, deadline, model, report, request.Audio.span());
    // The deadline decides the answer whatever recognition made of the kill.
    if (deadline.deadlineExceeded()) return fail(ErrorKind::TimedOut, recognitionTimedOut);
    if (!words) return std::unexpected(words.error());

    json::Array records;
    records.reserve(words->size());
    for (const auto& word : *words) records.push_back(wordRecord(word));
    if (auto content = json::encode(records)) cacheWords(folder, entry, *content);
    return reply(request.Site, *words);
}

}  // namespace murmelo
