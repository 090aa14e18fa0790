#pragma once

// Two ways of putting a file in place so that no reader ever sees a partial
// or unverified file: the verified download for the large public files and
// the atomic write for the small files the host produces. Both write into a
// temporary file in the destination's own folder and end with one rename.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "core/context.h"
#include "core/error.h"
#include "platform/platform.h"
#include "models/settings.h"

namespace murmelo {

inline constexpr const char* checksumFailed = "the downloaded file failed its checksum";

// Told, as a download goes on, how many bytes have arrived of the expected
// size; called often, from the downloading thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t expected)>;

// Fetches the address into the destination and accepts the body only at the
// expected exact size and SHA-256 (the expected file name is not consulted). The
// destination's folder must exist. On failure the destination is left as it
// was and no temporary file remains.
Status downloadChecked(const Context& context, const std::string& address, const std::filesystem::path& destination,
                       const ModelSpec& spec, const DownloadProgress& progress = {});

// True when the file at the path has exactly the expected size and digest.
bool matchesChecksum(const std::filesystem::path& path, const ModelSpec& spec);

// Replaces the file at the path with the bytes, with the given permission
// mode, creating its folder chain (mode 0700) first.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes,
                   platform::FileMode mode);

// Creates the folder and any missing parents, each with mode 0700. A folder
// that exists already is fine.
Status createFolders(const std::filesystem::path& folder);

}  // namespace murmelo
