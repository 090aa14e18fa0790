#pragma once

// The pronunciation model that an installer built without the designed
// model's address carries in its payload, for setup to install from the bin
// folder. Setup cannot mend that file; the installer, which holds the
// original, can.

#include <cstddef>
#include <filesystem>
#include <span>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace murmelo::installer {

// Puts the payload's pronunciation model back into the bin folder when the
// file there is missing or no longer has its pinned size and SHA-256: it is
// unpacked into a private folder in the staging parent (named with the
// staging prefix, so that a killed run's leftover is swept like any other)
// and renamed over the bin folder's file. Does nothing in a build that
// carries no model.
Status restoreBundledModel(std::span<const std::byte> payload, const std::filesystem::path& stagingParent,
                           std::string_view stagingPrefix, const std::filesystem::path& binFolder,
                           const Context& context);

}  // namespace murmelo::installer
