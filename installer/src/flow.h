#pragma once

// The installation: write the way to remove it all, put every file of the
// payload that the bin folder lacks in place, run the host's setup, and write
// the way to remove it again with what setup registered.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace murmelo::installer {

#if defined(_WIN32)
inline constexpr std::string_view noDataFolder = "Windows did not provide a local application data folder";
#else
inline constexpr std::string_view noDataFolder = "The system did not provide a local application data folder";
#endif
inline constexpr std::string_view binFolderName = "bin-b5907-ipa-v1";

struct InstallPaths {
    std::filesystem::path root;
    std::filesystem::path bin;
    std::filesystem::path host;
    // The root as the data folder names it. root is the same folder with
    // every link resolved once it exists: the host registers its resolved
    // path with the browsers, so everything else is done by that path too.
    std::filesystem::path namedRoot;
};

// The install root, the bin folder and the host in the user's data folder.
InstallPaths installPaths(const std::filesystem::path& dataFolder);

// The whole installation with the payload; the first error, or nothing. It
// stops, removing what it was unpacking, as soon as the context ends.
Status install(std::span<const std::byte> payload, const Context& context);

// The installer's entry: the heading, the installation, and its outcome on
// the console and in a message box. Returns the exit status.
int runInstaller(std::span<const std::byte> payload);

}  // namespace murmelo::installer
