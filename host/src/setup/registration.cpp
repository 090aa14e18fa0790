#include "setup/registration.h"

#include <filesystem>

#include "models/download.h"
#include "platform/platform.h"
#include "protocol/json.h"

namespace murmelo {

namespace fs = std::filesystem;

std::string manifest(const std::string& executablePath, const std::string& hostName,
                     const std::string& allowedOrigin) {
    json::Map members{
        {"allowed_origins", json::Array{allowedOrigin}},
        {"description", manifestDescription},
        {"name", hostName},
        {"path", executablePath},
        {"type", "stdio"},
    };
    std::string bytes;
    // Only a non-finite number can fail to encode, and a manifest has none.
    (void)json::encode(members, bytes);
    return bytes;
}

Status registerHost(const Toolset& toolset, const std::string& executablePath, const std::string& hostName) {
    std::string bytes = manifest(executablePath, hostName, toolset.settings->allowedOrigin);
    std::string fileName = hostName + ".json";
    if (auto written = replaceFile(fs::path(executablePath).parent_path() / fileName, bytes, 0600); !written)
        return written;
    auto folders = platform::browserHostFolders();
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders)
        if (auto written = replaceFile(folder / fileName, bytes, 0600); !written) return written;
    return {};
}

}  // namespace murmelo
