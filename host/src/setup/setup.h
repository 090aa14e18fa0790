#pragma once

// Setup mode: makes an unpacked bin folder usable and registers both hosts
// with the user's browsers. Progress lines go to standard output; the one
// failure line goes to standard error.

#include <string>

#include "base/context.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* englishModelFailed = "Could not prepare the English model:";
inline constexpr const char* pronunciationFailed = "Could not prepare pronunciation assessment:";
inline constexpr const char* whisperRegistrationFailed = "Could not connect Whisper to Chrome:";
// Followed by the path as far as it can be shown (each invalid byte as
// U+FFFD), as the installer words its own refusal.
inline constexpr const char* pathNotUtf8 =
    "The helper's path is not valid UTF-8 text, which browsers need to find the helper; install it in a folder "
    "whose path is UTF-8: ";

// True for the two first arguments that select setup mode, compared byte for byte.
bool isSetupArgument(std::string_view argument);

// Runs setup mode; "--verify-setup" leaves the registration out. Returns the
// exit code: 0 when every step ran, 1 at the first failure. An executable
// path that is not valid UTF-8 is refused before any step. When the context
// ends, the running step stops its children and removes its temporary files
// and folders, and no failure line is written.
int setup(const Toolset& toolset, const std::string& executablePath, std::string_view mode, const Context& context);

}  // namespace murmelo
