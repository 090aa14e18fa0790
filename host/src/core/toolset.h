#pragma once

#include <filesystem>
#include <string>

#include "models/settings.h"

namespace murmelo {

// The two folders every host operation works in, with the download settings
// of this build. Worked out once from the executable's path and passed by
// value to the operations that touch files.
struct Toolset {
    std::filesystem::path binDir;
    std::filesystem::path dataDir;
    const Settings* settings = &buildSettings();

    // The bin folder is the executable's folder and the data folder is "data"
    // beside it; both by string operations only, nothing is looked up.
    static Toolset fromExecutable(const std::string& executablePath, const Settings& settings = buildSettings());

    std::filesystem::path modelsDir() const { return dataDir / "models"; }
    // The pronunciation model that setup installs and the assessor loads.
    std::filesystem::path pronunciationModel() const { return modelsDir() / settings->pronunciationModel.file; }
};

}  // namespace murmelo
