#pragma once

// Registration of a native-messaging host with the user's browsers: a
// manifest that names the executable and the one extension allowed to start
// it, beside the executable and in every folder where a browser looks.

#include <string>
#include <vector>

#include "base/error.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* whisperHostName = "com.local.veroka_whisper";
inline constexpr const char* pronunciationHostName = "com.local.veroka_pronunciation";
inline constexpr const char* manifestDescription = "Rozuvaz for Veroka local speech tools";

// The manifest's bytes: a JSON object with its members in key order, no white
// space and no final line break.
std::string manifest(const std::string& executablePath, const std::string& hostName,
                     const std::string& allowedOrigin);

// Where Chrome on Windows looks up a host's manifest: the default value of
// this key followed by the host name, in the 32-bit registry view.
inline constexpr const char* hostRegistryKey = "HKCU\\Software\\Google\\Chrome\\NativeMessagingHosts\\";

// reg.exe's arguments that point Chrome at a host's manifest.
std::vector<std::string> registryArguments(const std::string& hostName, const std::string& manifestPath);

// Writes the manifest as "<host name>.json" beside the executable, replaced
// atomically with mode 0600. Where the browsers read the registry, reg.exe
// then points Chrome's key for the host at it; elsewhere the same bytes are
// written into each browser's folder of host manifests. Stops at the first
// failure, whose error names the file or folder at fault, or reg.exe's exit
// status.
Status registerHost(const Toolset& toolset, const std::string& executablePath, const std::string& hostName);

}  // namespace murmelo
