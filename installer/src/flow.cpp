#include "flow.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <type_traits>

#include "bundled_model.h"
#include "base/context.h"
#include "core/files.h"
#include "core/leftovers.h"
#include "core/process.h"
#include "notice.h"
#include "payload.h"
#include "platform/platform.h"
#include "protocol/json.h"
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
constexpr std::string_view notUtf8 =
    "The install folder's path is not valid UTF-8 text, which browsers need to find the helper; use a data folder "
    "whose path is UTF-8: ";
constexpr std::string_view stagingPrefix = ".setup-";

// A live installer holds the lock file of its unpacking folder, so one whose
// lock is free belongs to an installer that was killed, and goes at once.
// One without a lock file (an older installer made it) is renamed away
// seconds after it was made: unchanged for this long, it was left behind.
constexpr std::chrono::minutes stagingLeftoverAge{15};

// Time that setup gets to remove its own temporary files when the installer
// is asked to end, within the grace that the installer itself takes.
constexpr std::chrono::seconds setupEndGrace{2};
constexpr std::chrono::seconds endGrace{5};

// The installation's context, cancelled by a request to end (^C, a closed
// terminal, SIGTERM), and whether the installation still runs.
std::optional<Context> installation;
std::atomic<bool> installing{false};

// Runs on a thread of its own. While installing, the installation stops and
// removes what it made, and the main thread then ends the process as asked;
// should it not get there within the grace, this ends it. Otherwise (at the
// prompt) there is nothing to wind up.
void onRequestToEnd() {
    if (installation) installation->cancel();
    if (installing) std::this_thread::sleep_for(endGrace);
    platform::endAsRequested();
}

// Nothing when the path is valid UTF-8 text (on Windows: converts to it),
// else the refusal, naming the path as far as it can be shown. A template,
// so that only the branch of the platform's kind of path is compiled.
template <class Path>
Status requireUtf8(const Path& path) {
    if constexpr (std::is_same_v<typename Path::value_type, char>) {
        const std::string& text = path.native();
        std::string shown = json::validUtf8(text);
        if (shown == text) return {};
        return invalidInput(std::string(notUtf8) + shown);
    } else {
        try {
            (void)path.u8string();
            return {};
        } catch (...) {
            return invalidInput(std::string(notUtf8) + "?");
        }
    }
}

// The named root with every link resolved, the folder existing.
Result<fs::path> resolved(const fs::path& root) {
    std::error_code error;
    fs::path real = fs::canonical(root, error);
    if (error) return std::unexpected(fileError("resolve", root, error.value()));
    return real;
}

// Whether something is at the path: yes, no, or the look-up's error.
Result<bool> present(const fs::path& path) {
    auto info = platform::fileInfo(path);
    if (info) return true;
    if (info.error() == ENOENT) return false;
    return std::unexpected(fileError("stat", path, info.error()));
}

// The payload's entries that the bin folder lacks, in archive order: all of
// them when there is no bin folder.
Result<std::vector<PayloadEntry>> missingEntries(std::span<const std::byte> payload, const fs::path& bin) {
    auto entries = payloadEntries(payload);
    if (!entries) return std::unexpected(entries.error());
    std::vector<PayloadEntry> missing;
    for (auto& entry : *entries) {
        auto there = present(bin / entry.name);
        if (!there) return std::unexpected(there.error());
        if (!*there) missing.push_back(std::move(entry));
    }
    return missing;
}

// Puts every payload entry that the bin folder lacks in place. Unpacks them
// into a private folder in the install root first; then a missing bin folder
// comes into place as a whole by one rename, and a bin folder that lacks some
// entries gets each of them by one rename. Nothing already in the bin folder
// is replaced, so a host running from it is never disturbed, and each file
// appears complete or not at all. No rename goes over an existing name: two
// installers racing here must not replace each other's files. The private
// folder is gone afterwards, whatever happened.
Status unpack(std::span<const std::byte> payload, const InstallPaths& paths, const Context& context) {
    auto missing = missingEntries(payload, paths.bin);
    if (!missing) return std::unexpected(missing.error());
    if (missing->empty()) return {};

    auto staging = WorkFolder::createHeld(paths.root, std::string(stagingPrefix));
    if (!staging) return std::unexpected(staging.error());
    platform::writeStandardOutput(unpacking);
    std::set<std::string, std::less<>> wanted;
    for (const auto& entry : *missing) wanted.insert(entry.name);
    auto extracted = extract(payload, staging->path(), context,
                             [&](std::string_view name) { return wanted.contains(name); });
    if (!extracted) return extracted;

    auto binThere = present(paths.bin);
    if (!binThere) return std::unexpected(binThere.error());
    if (!*binThere) {
        auto renamed = platform::renameNoReplace(staging->path(), paths.bin);
        if (renamed) {
            staging->release();
            return {};
        }
        // Another installer put its bin folder in place first: fill in what
        // that one lacks, if anything.
        if (renamed.error() != EEXIST && renamed.error() != ENOTEMPTY)
            return fail("rename " + staging->path().string() + " " + paths.bin.string() + ": " +
                        platform::errorText(renamed.error()));
    }
    for (const auto& entry : *missing) {
        fs::path target = paths.bin / entry.name;
        // In place already: moved with its folder, or by another installer.
        auto there = present(target);
        if (!there) return std::unexpected(there.error());
        if (*there) continue;
        fs::path source = staging->path() / entry.name;
        auto renamed = platform::renameNoReplace(source, target);
        if (renamed) continue;
        if (auto now = present(target); now && *now) continue;
        return fail("rename " + source.string() + " " + target.string() + ": " + platform::errorText(renamed.error()));
    }
    return {};
}

// Runs the host's setup, asking it to end (and so to remove its temporary
// files) when the context ends.
Status runHostSetup(const InstallPaths& paths, const Context& context) {
    // Setup talks to the user through the installer's console; it has no
    // input to read.
    Command setup = command(context, paths.host.string(), {"--setup"});
    setup.output = ChildStream::hostOutput();
    setup.error = ChildStream::hostError();
    setup.endGrace = setupEndGrace;
    return setup.run();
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
    fs::path bin = root / binFolderName;
    return {root, bin, bin / platform::programFile("murmelo"), root};
}

Status install(std::span<const std::byte> payload, const Context& context) {
    auto dataFolder = platform::localDataFolder();
    if (!dataFolder) return fail(ErrorKind::NotFound, std::string(noDataFolder));
    InstallPaths named = installPaths(*dataFolder);
    // Checked before anything is written: the path ends up in the browser
    // registrations, which are JSON text, and in the private runtime.
    if (auto checked = requireUtf8(named.root); !checked) return checked;
    {
        std::error_code ignored;
        if (auto checked = requireUtf8(fs::weakly_canonical(named.root, ignored)); !checked) return checked;
    }
    if (auto made = createFolders(named.root); !made) return made;
    auto root = resolved(named.root);
    if (!root) return std::unexpected(root.error());
    if (auto checked = requireUtf8(*root); !checked) return checked;
    InstallPaths paths = installPaths(fs::path());
    paths.root = *root;
    paths.bin = paths.root / binFolderName;
    paths.host = paths.bin / named.host.filename();
    paths.namedRoot = named.root;

    // Where the way to remove it is written before anything that it would
    // have to remove exists, a run that fails half-way still leaves one.
    if (registersBeforeSetup)
        if (auto registered = registerUninstaller(paths.root, paths.namedRoot); !registered) return registered;
    removeAbandoned(paths.root, stagingPrefix, stagingLeftoverAge);
    if (auto unpacked = unpack(payload, paths, context); !unpacked) return unpacked;
    // A carried pronunciation model damaged in place comes back from the
    // payload; setup alone could only report it.
    if (auto restored = restoreBundledModel(payload, paths.root, stagingPrefix, paths.bin, context); !restored)
        return restored;
    if (auto setUp = runHostSetup(paths, context); !setUp) return setUp;
    // Again, now with the registrations that setup wrote (or for the first
    // time, where only a finished installation is listed).
    return registerUninstaller(paths.root, paths.namedRoot);
}

int runInstaller(std::span<const std::byte> payload) {
    platform::ignoreBrokenPipes();
    Context context = Context::never();
    installation = context;
    installing = true;
    platform::interceptTerminationRequests(onRequestToEnd);
    platform::writeStandardOutput(std::string(installerTitle) + "\n");
    auto installed = install(payload, context);
    installing = false;
    if (context.done()) platform::endAsRequested();
    if (!installed) {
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
