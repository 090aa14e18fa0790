#pragma once

// The pronunciation model that an installer built without the designed
// model's address carries in its payload, for setup to install from the bin
// folder. Setup cannot mend that file; the installer, which holds the
// original, can.

#include <cstddef>
#include <filesystem>
#include <span>

#include "core/error.h"

namespace murmelo::installer {

// Puts the payload's pronunciation model back into the bin folder when the
// file there is missing or no longer has its pinned size and SHA-256. Does
// nothing in a build that carries no model.
Status restoreBundledModel(std::span<const std::byte> payload, const std::filesystem::path& binFolder);

}  // namespace murmelo::installer
