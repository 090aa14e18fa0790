#pragma once

// The installation: put the bin folder in place from the payload unless it
// is there already, run the host's setup, then write the way to remove it all.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "core/error.h"

namespace murmelo::installer {

#if defined(_WIN32)
inline constexpr std::string_view noDataFolder = "Windows did not provide a local application data folder";
#else
inline constexpr std::string_view noDataFolder = "The system did not provide a local application data folder";
#endif

struct InstallPaths {
    std::filesystem::path root;
    std::filesystem::path bin;
    std::filesystem::path host;
};

// The install root, the bin folder and the host in the user's data folder.
InstallPaths installPaths(const std::filesystem::path& dataFolder);

// The whole installation with the payload; the first error, or nothing.
Status install(std::span<const std::byte> payload);

// The installer's entry: the heading, the installation, and its outcome on
// the console and in a message box. Returns the exit status.
int runInstaller(std::span<const std::byte> payload);

}  // namespace murmelo::installer
