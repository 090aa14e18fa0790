// The uninstall entry on Windows: four values under the current user's
// Uninstall key, written one by one with the system's reg.exe.
#include "uninstall.h"

#include "base/context.h"
#include "core/digest.h"
#include "core/files.h"
#include "core/process.h"
#include "flow.h"
#include "platform/platform.h"
#include "setup/registration.h"
#include "uninstall_entry.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* registerFailed = "register Windows uninstall entry: ";

std::string utf8Text(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A manifest is a few hundred bytes; anything far larger is not setup's.
constexpr std::size_t manifestLimit = 64 * 1024;

// The digest of the manifest that setup wrote for the host beside the
// program in the bin folder; empty when there is none.
std::string manifestDigest(const fs::path& bin, std::string_view hostName) {
    auto bytes = readWholeFile(bin / (std::string(hostName) + ".json"));
    if (!bytes || bytes->size() > manifestLimit) return {};
    Sha256 hash;
    hash.update(bytes->data(), bytes->size());
    return hash.hexDigest();
}

}  // namespace

const bool registersBeforeSetup = false;

Status registerUninstaller(const fs::path& installRoot) { return registerUninstaller(installRoot, installRoot); }

// InstallLocation is the install root as the installer formed it from
// LOCALAPPDATA, which is also the folder the removal script removes (the
// folder a junction there leads to, when it is one). The script also gets
// the root the installer worked in, links resolved, since setup registered
// the manifests under that one. The entry is written after setup, so the
// manifests are the ones it wrote.
Status registerUninstaller(const fs::path& realRoot, const fs::path& namedRoot) {
    const fs::path& installRoot = namedRoot;
    fs::path bin = realRoot / binFolderName;
    ManifestDigests digests{manifestDigest(bin, whisperHostName),
                            manifestDigest(bin, pronunciationHostName)};
    // reg.exe and PowerShell are taken from the system folder by full path,
    // never from a search of the PATH.
    auto reg = platform::systemProgram("reg");
    if (!reg) return fail(registerFailed + reg.error().text);
    std::string systemFolder = reg->substr(0, reg->find_last_of("\\/"));

    for (const auto& value : uninstallValues(utf8Text(installRoot), systemFolder, digests, utf8Text(realRoot))) {
        // No standard streams: reg.exe reports on its own output, which no
        // one reads here, and /f keeps it from asking anything.
        Command add = command(Context::never(), *reg, regAddArguments(value));
        if (auto written = add.run(); !written) return fail(registerFailed + written.error().text);
    }
    return {};
}

}  // namespace murmelo::installer
