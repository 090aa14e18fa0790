/*
 * Derives both folders from the path alone: /opt/m/bin/host gives /opt/m/bin and /opt/m/data.
 */
#include "core/toolset.h"

#include "core/files.h"

namespace murmelo {

Toolset Toolset::fromExecutable(const std::string& executablePath, const Settings& settings) {
    Toolset toolset;
    toolset.binDir = folderOf(utf8Path(executablePath));
    toolset.dataDir = folderOf(toolset.binDir) / "data";
    // Only the address is kept, so the settings must outlive the toolset.
    toolset.settings = &settings;
    return toolset;
}

}  // namespace murmelo
