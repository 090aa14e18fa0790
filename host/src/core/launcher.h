#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "core/toolset.h"

namespace murmelo {

// The name prefix of the private folder each assessor makes in the system's
// temporary folder (TEMPORARY_PREFIX of assess.py): the host removes those a
// killed assessor left.
inline constexpr const char* assessorFolderPrefix = "rozuvaz-word-";

// True when the executable's file name selects the launcher role: "phonetta",
// with or without a lower-case ".exe", letter case included.
bool isPronunciationLauncher(std::string_view executablePath);

// The assessor's command line after its interpreter: "-I", the script in the
// bin folder, "--model" and the build's pronunciation model, so that the
// assessor loads the very file setup installed and checked; with check,
// "--check" follows, for setup's self-check.
std::vector<std::string> assessorArguments(const Toolset& toolset, bool check);

// The launcher role: runs the private runtime's interpreter on the assessor
// with the host's own standard streams, and waits. Fails with the platform's
// words when the assessor cannot start or ends with a non-zero status.
Status phonetta(const Toolset& toolset, const Context& context);

}  // namespace murmelo
