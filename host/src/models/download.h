#pragma once

// Two ways of putting a file in place so that no reader ever sees a partial
// or unverified file: the verified download for the large public files and
// the atomic write for the small files the host produces. Both write into a
// temporary file in the destination's own folder and end with one rename.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "core/files.h"
#include "platform/platform.h"
#include "settings/settings.h"

namespace murmelo {

inline constexpr const char* checksumFailed = "the downloaded file failed its checksum";

// The failure of a download that fell below the low-speed limit for the
// stall time: "the download stalled: less than 1 kB a second arrived for 120 seconds".
std::string downloadStalled(std::chrono::seconds stallTime);

// Told, as a download goes on, how many bytes have arrived of the expected
// size; called often, from the downloading thread.
using DownloadProgress = std::function<void(std::int64_t received, std::int64_t expected)>;

// Fetches the address into the destination and accepts the body only at the
// expected exact size and SHA-256 (the expected file name is not consulted). The
// destination's folder must exist. On failure the destination is left as it
// was and no temporary file remains. HTTPS servers are verified against the
// trust store of the build's settings; tests may name another. A transfer
// slower than downloadLowSpeed for the stall time fails as stalled.
Status downloadChecked(const Context& context, const std::string& address, const std::filesystem::path& destination,
                       const ModelSpec& spec, const DownloadProgress& progress = {},
                       const TrustStore& trust = buildSettings().trustStore,
                       std::chrono::seconds stallTime = buildSettings().downloadStallTime);

// The certificates that HTTPS downloads trust: the first bundle of the store
// that is a regular file, else its folder when that exists. When neither
// exists, the first bundle is named anyway, so that the transfer fails with
// the TLS library's own error instead of trusting nothing silently.
struct TrustLocation {
    std::filesystem::path bundle;  // empty: use the folder
    std::filesystem::path folder;
};
TrustLocation findTrust(const TrustStore& store);

// True when the file at the path has exactly the expected size and digest.
// False as well when the context ends before the whole file is read.
bool matchesChecksum(const std::filesystem::path& path, const ModelSpec& spec,
                     const Context& context = Context::never());

}  // namespace murmelo
