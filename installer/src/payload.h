#pragma once

// The payload: every file the bin folder starts with, as one gzip-compressed
// tar archive held in the installer's own data, and its careful unpacking.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace murmelo::installer {

// The archive linked into this installer.
std::span<const std::byte> embeddedPayload();

// True when an entry's stored name may be unpacked here: a relative name
// that stays inside the destination on every platform, so no "\", no ":",
// no absolute name, no ".." that climbs out and no Windows device name.
bool acceptedEntryName(std::string_view storedName);

// Unpacks the archive into the destination, an existing, empty folder, entry
// by entry as a stream. Only folders and regular files are written: folders
// 0700, files 0700 when their stored mode lets the owner execute them and
// 0600 otherwise, each created anew. Stops at the first failure and leaves
// what it wrote for the caller, who owns the folder, to remove.
Status extract(std::span<const std::byte> archive, const std::filesystem::path& destination);

// One entry of the archive: its cleaned name ("licenses/pip-MIT.txt",
// "licenses") and whether it is a folder.
struct PayloadEntry {
    std::string name;
    bool folder = false;
};

// The archive's entries in archive order, each checked as extract checks it.
Result<std::vector<PayloadEntry>> payloadEntries(std::span<const std::byte> archive);

// The same unpacking, of the entries whose cleaned name the filter takes
// only (every entry when it is empty). Stops with an error as soon as the
// context ends.
Status extract(std::span<const std::byte> archive, const std::filesystem::path& destination, const Context& context,
               const std::function<bool(std::string_view)>& wanted);

}  // namespace murmelo::installer
