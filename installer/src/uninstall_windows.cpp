// The uninstall entry on Windows: four values under the current user's
// Uninstall key, written one by one with the system's reg.exe.
#include "uninstall.h"

#include "core/context.h"
#include "core/process.h"
#include "platform/platform.h"
#include "uninstall_entry.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* registerFailed = "register Windows uninstall entry: ";

std::string utf8Text(const fs::path& path) {
    auto text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace

const bool registersBeforeSetup = false;

Status registerUninstaller(const fs::path& installRoot) { return registerUninstaller(installRoot, installRoot); }

// InstallLocation is the install root as the installer formed it from
// LOCALAPPDATA, which is also the folder the removal script removes.
Status registerUninstaller(const fs::path&, const fs::path& namedRoot) {
    const fs::path& installRoot = namedRoot;
    // reg.exe and PowerShell are taken from the system folder by full path,
    // never from a search of the PATH.
    auto reg = platform::systemProgram("reg");
    if (!reg) return fail(registerFailed + reg.error().text);
    std::string systemFolder = reg->substr(0, reg->find_last_of("\\/"));

    for (const auto& value : uninstallValues(utf8Text(installRoot), systemFolder)) {
        // No standard streams: reg.exe reports on its own output, which no
        // one reads here, and /f keeps it from asking anything.
        Command add = command(Context::never(), *reg, regAddArguments(value));
        if (auto written = add.run(); !written) return fail(registerFailed + written.error().text);
    }
    return {};
}

}  // namespace murmelo::installer
