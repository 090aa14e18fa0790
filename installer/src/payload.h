#pragma once

// The payload: every file the bin folder starts with, as one gzip-compressed
// tar archive held in the installer's own data, and its careful unpacking.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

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

// Puts the archive's regular file of the stored name in place as the
// destination file: written under a temporary name in the destination's
// folder (mode 0600) and renamed over it, so that no reader ever sees a part.
Status extractFile(std::span<const std::byte> archive, std::string_view storedName,
                   const std::filesystem::path& destination);

}  // namespace murmelo::installer
