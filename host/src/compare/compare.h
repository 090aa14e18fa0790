#pragma once

#include <filesystem>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "protocol/json.h"
#include "protocol/request.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* transcriptTooLong = "The Vived Izav transcript is too long or invalid.";
inline constexpr const char* recordingEmptyOrTooLarge = "The recording is empty or exceeds the 24 MB limit.";
inline constexpr const char* modelNotInstalled = "Install a model in Whisper settings first.";
inline constexpr const char* recognitionTimedOut =
    "Whisper timed out processing this recording. Choose small.en in Rozuvaz settings and retry in Vived Izav.";

// The result cache: one JSON array of timed words per model and recording.
std::filesystem::path cacheFolder(const Toolset& toolset);

// Stores one cache entry and trims the cache to its newest 150 entries.
// Failures are silent: the cache only saves work.
void cacheWords(const std::filesystem::path& folder, const std::filesystem::path& entry, const std::string& content);

// The comparison of a recording with its reference transcript: the reply
// object with "words", "rows" and "empty", or the error to answer with.
// Its deadline is a child of the given context.
Result<json::Node> compare(const Toolset& toolset, const Context& context, const Report& report,
                           const Request& request);

}  // namespace murmelo
