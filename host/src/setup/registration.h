#pragma once

// Registration of a native-messaging host with the user's browsers: a
// manifest that names the executable and the one extension allowed to start
// it, beside the executable and in every folder where a browser looks.

#include <string>

#include "core/error.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* whisperHostName = "com.local.veroka_whisper";
inline constexpr const char* pronunciationHostName = "com.local.veroka_pronunciation";
inline constexpr const char* manifestDescription = "Rozuvaz for Veroka local speech tools";

// The manifest's bytes: a JSON object with its members in key order, no white
// space and no final line break.
std::string manifest(const std::string& executablePath, const std::string& hostName,
                     const std::string& allowedOrigin);

// Writes the manifest as "<host name>.json" beside the executable, then the
// same bytes into each browser's folder of host manifests, every file
// replaced atomically with mode 0600. Stops at the first failure, whose
// error names the file or folder at fault.
Status registerHost(const Toolset& toolset, const std::string& executablePath, const std::string& hostName);

}  // namespace murmelo
