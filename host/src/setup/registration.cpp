#include "setup/registration.h"

#include <filesystem>

#include "core/files.h"
#include "core/process.h"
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

std::vector<std::string> registryArguments(const std::string& hostName, const std::string& manifestPath) {
    // "/f" overwrites without asking: reg.exe would otherwise ask, and with
    // no input to answer it, ask for ever.
    return {"add", hostRegistryKey + hostName, "/ve", "/d", manifestPath, "/t", "REG_SZ", "/f", "/reg:32"};
}

namespace {

// Points Chrome's registry key for the host at the manifest, with reg.exe
// started with no standard streams: its own messages are not kept.
Status registerInRegistry(const std::string& hostName, const fs::path& manifestPath) {
    auto reg = platform::systemProgram("reg");
    if (!reg) return std::unexpected(reg.error());
    return command(Context::never(), *reg, registryArguments(hostName, manifestPath.string())).run();
}

}  // namespace

Status registerHost(const Toolset& toolset, const std::string& executablePath, const std::string& hostName) {
    std::string bytes = manifest(executablePath, hostName, toolset.settings->allowedOrigin);
    std::string fileName = hostName + ".json";
    fs::path besideExecutable = utf8Path(executablePath).parent_path() / fileName;
    if (auto written = replaceFile(besideExecutable, bytes, 0600); !written) return written;
    if (platform::hostsRegisteredInRegistry) return registerInRegistry(hostName, besideExecutable);
    auto folders = platform::browserHostFolders();
    if (!folders) return std::unexpected(folders.error());
    for (const auto& folder : *folders)
        if (auto written = replaceFile(folder / fileName, bytes, 0600); !written) return written;
    return {};
}

}  // namespace murmelo
