#include "core/toolset.h"

namespace murmelo {

namespace {

// The folder part of a path: everything before its last separator. A path
// whose only separator is the leading one keeps it, so an executable at the
// root gets the root as its folder.
std::string folderOf(const std::string& path) {
    auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

}  // namespace

Toolset Toolset::fromExecutable(const std::string& executablePath, const Settings& settings) {
    Toolset toolset;
    std::string bin = folderOf(executablePath);
    toolset.binDir = bin;
    toolset.dataDir = std::filesystem::path(folderOf(bin)) / "data";
    toolset.settings = &settings;
    return toolset;
}

}  // namespace murmelo
