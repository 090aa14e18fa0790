#pragma once

// The pronunciation model that a build carries in its payload instead of
// downloading it: setup copies it from the bin folder into the models folder,
// checked by size and SHA-256 on the way, and moves it into place by one
// rename, so that the models folder only ever holds a whole, verified model.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "core/toolset.h"

namespace murmelo {

// The sentences for a bin folder whose model is gone or damaged; rerunning
// the installer restores the file from its payload.
std::string bundledModelMissing(const std::filesystem::path& bundle);
std::string bundledModelDamaged(const std::filesystem::path& bundle);

// Installs the build's bundled pronunciation model (the bin folder's file
// named by the settings) as the model file in the models folder, which must
// exist. Fails when the bundled file is missing, cannot be read, or does not
// have the expected size and digest; the model file is then left as it was.
Status installBundledModel(const Toolset& toolset);

}  // namespace murmelo
