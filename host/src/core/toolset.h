#pragma once

#include <filesystem>
#include <string>

#include "settings/settings.h"

namespace murmelo {

inline constexpr const char* runtimeFolderName = "ipa-runtime";

// The installed toolkit as one process of the host sees it: the bin folder
// it runs from (the programs, the assessor and its runtime), the data folder
// beside it (the models and the result cache), and the settings this build
// was made with (addresses, sizes and digests of what it downloads). Worked
// out once from the executable's path and passed to every operation that
// touches files, so tests run a whole installation in any folder.
struct Toolset {
    std::filesystem::path binDir;
    std::filesystem::path dataDir;
    const Settings* settings = &buildSettings();

    // The bin folder is the executable's folder and the data folder is "data"
    // beside it; both by string operations only, nothing is looked up.
    static Toolset fromExecutable(const std::string& executablePath, const Settings& settings = buildSettings());

    std::filesystem::path modelsDir() const { return dataDir / "models"; }
    // The assessor's private Python runtime, which setup builds.
    std::filesystem::path runtimeDir() const { return binDir / runtimeFolderName; }
    // The pronunciation model that setup installs and the assessor loads.
    std::filesystem::path pronunciationModel() const { return modelsDir() / settings->pronunciationModel.file; }
};

}  // namespace murmelo
