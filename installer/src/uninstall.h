#pragma once

// The way to remove the toolkit again: a self-contained shell script beside
// the install root that removes the browser registrations pointing into the
// root, the root with all models, runtime and cache, and itself.

#include <filesystem>
#include <string>

#include "core/error.h"

namespace murmelo::installer {

// Where the removal script of the installation at the install root lives.
std::filesystem::path uninstallerPath(const std::filesystem::path& installRoot);

// The removal script for the installation at the install root, to be stored
// at scriptPath.
std::string uninstallScript(const std::filesystem::path& installRoot, const std::filesystem::path& scriptPath);

// Writes the removal script, replacing an older one in one rename, mode 0700.
Status registerUninstaller(const std::filesystem::path& installRoot);

}  // namespace murmelo::installer
