#include "flow.h"

#include <cerrno>
#include <optional>

#include "bundled_model.h"
#include "core/context.h"
#include "core/files.h"
#include "core/process.h"
#include "notice.h"
#include "payload.h"
#include "platform/platform.h"
#include "uninstall.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view unpacking = "Unpacking Whisper…\n";
constexpr std::string_view couldNotFinish = "Whisper setup could not finish: ";
constexpr std::string_view failureBox =
    "Setup could not finish. Read the last message in the setup window for details. Check your connection and "
    "available storage before retrying.";
constexpr std::string_view pressEnter = "Press Enter to close…";
constexpr std::string_view successBox =
    "Whisper is ready. Return to Rozuvaz for Veroka settings in Chrome and click Check again.";

// Whether the host is in the bin folder: yes, no, or the look-up's error.
Result<bool> hostPresent(const fs::path& host) {
    auto info = platform::fileInfo(host);
    if (info) return true;
    if (info.error() == ENOENT) return false;
    return std::unexpected(fileError("stat", host, info.error()));
}

// Unpacks the payload into a private folder in the install root and renames
// it to the bin folder. The private folder is gone afterwards, whatever
// happened: renamed, or removed with everything in it.
Status unpack(std::span<const std::byte> payload, const InstallPaths& paths) {
    auto staging = WorkFolder::create(paths.root, ".setup-");
    if (!staging) return std::unexpected(staging.error());
    platform::writeStandardOutput(unpacking);
    if (auto extracted = extract(payload, staging->path()); !extracted) return extracted;
    // Never over an existing folder, not even an empty one: two installers
    // racing here must not replace each other's bin folder.
    if (auto renamed = platform::renameNoReplace(staging->path(), paths.bin); !renamed) {
        // Another installer put its bin folder in place first: use that one.
        if (auto present = hostPresent(paths.host); present && *present) return {};
        return fail("rename " + staging->path().string() + " " + paths.bin.string() + ": " +
                    platform::errorText(renamed.error()));
    }
    return {};
}

// Reads standard input up to a line break, its end or the first character
// that is not white space: at a terminal, until the user presses Enter.
void waitForLine() {
    while (true) {
        char c = 0;
        if (platform::readStandardInput(&c, 1) == 0) return;
        if (c == '\n') return;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') return;
    }
}

}  // namespace

InstallPaths installPaths(const fs::path& dataFolder) {
    fs::path root = (dataFolder / "Rozuvaz for Veroka" / "whisper-native").lexically_normal();
    fs::path bin = root / "bin-b5907-ipa-v1";
    return {root, bin, bin / "murmelo"};
}

Status install(std::span<const std::byte> payload) {
    auto dataFolder = platform::localDataFolder();
    if (!dataFolder) return fail(std::string(noDataFolder));
    InstallPaths paths = installPaths(*dataFolder);
    if (auto made = createFolders(paths.root); !made) return made;

    auto present = hostPresent(paths.host);
    if (!present) return std::unexpected(present.error());
    if (!*present)
        if (auto unpacked = unpack(payload, paths); !unpacked) return unpacked;
    // A pronunciation model that went missing or was damaged in place comes
    // back from the payload; setup alone could only report it.
    if (auto restored = restoreBundledModel(payload, paths.bin); !restored) return restored;

    // Setup talks to the user through the installer's console; it has no
    // input to read.
    if (auto setUp = runSetup(Context::never(), paths.host.string(), {"--setup"}); !setUp) return setUp;
    return registerUninstaller(paths.root);
}

int runInstaller(std::span<const std::byte> payload) {
    platform::ignoreBrokenPipes();
    platform::writeStandardOutput(std::string(installerTitle) + "\n");
    if (auto installed = install(payload); !installed) {
        platform::writeStandardError(std::string(couldNotFinish) + installed.error().text + "\n");
        notice(failureBox, Icon::Error);
        platform::writeStandardOutput(pressEnter);
        waitForLine();
        return 1;
    }
    notice(successBox, Icon::Information);
    return 0;
}

}  // namespace murmelo::installer
