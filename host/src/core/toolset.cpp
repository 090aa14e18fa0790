#include "core/toolset.h"

#include "core/files.h"

namespace murmelo {

namespace {

// The folder part of a path: everything before its last separator. The root
// ("/", or a drive's "C:\\") is its own folder, so an executable at the root
// gets the root as its folder.
std::filesystem::path folderOf(const std::filesystem::path& path) {
    auto folder = path.parent_path();
    return folder.empty() ? std::filesystem::path(".") : folder;
}

}  // namespace

Toolset Toolset::fromExecutable(const std::string& executablePath, const Settings& settings) {
    Toolset toolset;
    toolset.binDir = folderOf(utf8Path(executablePath));
    toolset.dataDir = folderOf(toolset.binDir) / "data";
    toolset.settings = &settings;
    return toolset;
}

}  // namespace murmelo
