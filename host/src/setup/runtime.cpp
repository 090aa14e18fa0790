#include "setup/runtime.h"

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/launcher.h"
#include "core/leftovers.h"
#include "core/process.h"
#include "platform/platform.h"
#include "setup/bundled_model.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

fs::path interpreterIn(const fs::path& runtime) { return runtime / platform::runtimeInterpreter(); }

// True when the system Python exists and is 3.11 or later.
bool systemPythonUsable(const Context& context, const std::string& python) {
    return command(context, python, {"-I", "-c", "import sys; sys.exit(sys.version_info < (3, 11))"}).run().has_value();
}

// pip's arguments after the interpreter's own: pip from its wheel in the bin
// folder, or the runtime's own pip where the runtime carries one.
std::vector<std::string> pipArguments(const Toolset& toolset, std::vector<std::string> pip) {
    std::vector<std::string> arguments = std::move(pip);
    arguments.insert(arguments.end(), {"--isolated",
                                       "--disable-pip-version-check",
                                       "install",
                                       "--no-user",
                                       "--no-cache-dir",
                                       "--only-binary=:all:",
                                       "--require-hashes"});
    // Without an index of its own the build leaves pip its default one.
    if (!toolset.settings->packageIndex.empty()) {
        arguments.push_back("--index-url");
        arguments.push_back(toolset.settings->packageIndex);
    }
    arguments.push_back("-r");
    arguments.push_back((toolset.binDir / requirementListFile).string());
    return arguments;
}

// What the assessor imports; a runtime that cannot is of no use.
constexpr const char* importCheck = "import numpy, onnxruntime";

// True when the runtime's interpreter starts and imports what the assessor
// needs. Its output is not shown: a failure only means a new runtime.
bool runtimeWorks(const Context& context, const fs::path& interpreter) {
    if (!platform::fileInfo(interpreter)) return false;
    return command(context, interpreter.string(), {"-I", "-c", importCheck}).run().has_value();
}

Status renameFailed(const fs::path& from, const fs::path& to, platform::ErrorNumber error) {
    return fail("rename " + from.string() + " " + to.string() + ": " + platform::errorText(error));
}

// Moves the built runtime to its name in one rename, so that it appears only
// complete. Whatever had the name failed the import check (or nothing had
// it); it is first moved aside under a setup folder's name, held like the
// setup folder itself, which the next setup removes at once should this one
// be killed before it does. A rename cannot replace a folder that holds
// anything, and the system's exchange of two names is not on every file
// system; for the moment between the two renames the name is free, which
// costs nothing, since what had it did not work.
// Another setup that put a working runtime there first wins.
Status putInPlace(const Context& context, WorkFolder& built, const fs::path& runtime) {
    auto renamed = platform::renameNoReplace(built.path(), runtime);
    if (renamed) {
        built.release();
        return {};
    }
    if (runtimeWorks(context, interpreterIn(runtime))) return {};

    {
        auto aside = WorkFolder::reserveHeld(runtime.parent_path(), setupFolderPrefix);
        if (!aside) return std::unexpected(aside.error());
        if (auto moved = platform::renameNoReplace(runtime, aside->path()); !moved && moved.error() != ENOENT)
            return renameFailed(runtime, aside->path(), moved.error());
        // Leaving the block removes what was moved aside, then its lock.
    }
    renamed = platform::renameNoReplace(built.path(), runtime);
    if (renamed) {
        built.release();
        return {};
    }
    if (runtimeWorks(context, interpreterIn(runtime))) return {};
    return renameFailed(built.path(), runtime, renamed.error());
}

// Makes the staged runtime's interpreter a virtual environment of the
// system's Python, and installs the packages with pip from its own wheel.
Status stageFromSystemPython(const Toolset& toolset, const Context& context, const fs::path& setupFolder) {
    const std::string& python = toolset.settings->systemPython;
    if (!systemPythonUsable(context, python)) return fail(ErrorKind::NotFound, pythonMissing(python));
    // --without-pip: the environment needs no ensurepip, which many systems
    // lack; pip comes from its own wheel below.
    fs::path staged = interpreterIn(setupFolder);
    if (auto made = runWithHostOutput(context, python, {"-I", "-m", "venv", "--without-pip", (setupFolder / "python").string()});
        !made)
        return made;
    return runWithHostOutput(context, staged.string(), pipArguments(toolset, {"-I", (toolset.binDir / pipWheelFile / "pip").string()}));
}

// Downloads the standalone CPython into the setup folder, unpacks it there
// with the system's tar (the archive holds one folder "python"), deletes the
// archive and installs the packages with the runtime's own pip. A tar that
// cannot be found fails here, at the unpack step, after the download.
Status stageFromArchive(const Toolset& toolset, const Context& context, const fs::path& setupFolder,
                        const Result<std::string>& tar) {
    fs::path archive = setupFolder / runtimeArchiveName;
    TerminalProgress progress;
    auto downloaded = downloadChecked(context, toolset.settings->runtimeArchiveAddress, archive,
                                      toolset.settings->runtimeArchive, progress.observer());
    progress.finish();
    if (!downloaded) return downloaded;
    if (!tar) return std::unexpected(tar.error());
    // The system's tar reads its arguments in the system's code page, which
    // need not spell the user's folder name.
    auto archiveName = platform::ansiProgramPath(archive);
    if (!archiveName) return std::unexpected(archiveName.error());
    auto folderName = platform::ansiProgramPath(setupFolder);
    if (!folderName) return std::unexpected(folderName.error());
    if (auto unpacked = runWithHostOutput(context, *tar, {"-xzf", *archiveName, "-C", *folderName}); !unpacked)
        return unpacked;
    if (auto removed = platform::removeFile(archive); !removed)
        return std::unexpected(fileError("remove", archive, removed.error()));
    return runWithHostOutput(context, interpreterIn(setupFolder).string(), pipArguments(toolset, {"-I", "-m", "pip"}));
}

}  // namespace

void removeRuntimeLeftovers(const Toolset& toolset) {
    // A live setup holds the lock of its folder while it builds.
    removeAbandoned(toolset.binDir, setupFolderPrefix, abandonedAfter);
}

fs::path runtimeInterpreter(const Toolset& toolset) { return interpreterIn(toolset.runtimeDir()); }

std::string pythonMissing(const std::string& systemPython) {
    return "the private pronunciation runtime needs Python 3.11 or later as " + systemPython;
}

std::string downloadingPronunciation(std::int64_t size) {
    std::string amount = size >= 1000000 ? std::to_string(size / 1000000) + " MB" : std::to_string(size / 1000) + " kB";
    return "Downloading the pronunciation model (" + amount + ")\u2026";
}

namespace {

// Builds the runtime afresh in a setup folder and moves it into place,
// replacing one that failed the import check.
Status buildRuntime(const Toolset& toolset, const Context& context) {
    fs::path runtime = toolset.runtimeDir();
    if (context.done()) return fail(ErrorKind::Cancelled, setupCancelled);
    if (platform::runtimeFromArchive && toolset.settings->runtimeArchiveAddress.empty()) return fail(noRuntimeAddress);
    Result<std::string> tar = platform::systemProgram("tar");

    auto setupFolder = WorkFolder::createHeld(toolset.binDir, setupFolderPrefix);
    if (!setupFolder) return std::unexpected(setupFolder.error());
    platform::writeStandardOutput(std::string(preparingRuntime) + "\n");

    fs::path staged = interpreterIn(setupFolder->path());
    auto made = platform::runtimeFromArchive ? stageFromArchive(toolset, context, setupFolder->path(), tar)
                                             : stageFromSystemPython(toolset, context, setupFolder->path());
    if (!made) return made;
    if (auto imported = runWithHostOutput(context, staged.string(), {"-I", "-c", importCheck}); !imported) return imported;
    return putInPlace(context, *setupFolder, runtime);
}

// With the runtime and the model both in place, the self-check alone shows
// that the runtime works: it imports all that the import check does, and
// more. It runs first with its output discarded: what a working check says
// is nothing worth showing, and what a broken runtime's says is no failure,
// since the runtime is then built again. Only a failing check is looked at
// further: when the runtime passes the import check, the check itself
// failed, and it runs once more in view, so that its own words are shown.
// Nothing is held in between, so nothing that the check leaves running on
// its streams can keep setup waiting. Gives nothing when the runtime has to
// be built again.
std::optional<Status> checkInPlace(const Toolset& toolset, const Context& context) {
    const fs::path interpreter = runtimeInterpreter(toolset);
    Status quiet = command(context, interpreter.string(), assessorArguments(toolset, true)).run();
    if (quiet || context.done()) return quiet;
    if (!runtimeWorks(context, interpreter)) return std::nullopt;
    return runWithHostOutput(context, interpreter.string(), assessorArguments(toolset, true));
}

}  // namespace

Status preparePython(const Toolset& toolset, const Context& context) {
    // A runtime in place is kept, untouched, while it passes the import
    // check; one that fails it (emptied, its interpreter's link dangling
    // after the system Python changed, a package deleted) is built again.
    if (runtimeWorks(context, runtimeInterpreter(toolset))) return {};
    return buildRuntime(toolset, context);
}

Status preparePronunciation(const Toolset& toolset, const Context& context, TerminalProgress* progress) {
    const ModelSpec& spec = toolset.settings->pronunciationModel;
    fs::path model = toolset.pronunciationModel();
    std::optional<bool> modelInPlace;
    bool runtimeBroken = false;
    if (platform::fileInfo(runtimeInterpreter(toolset))) {
        modelInPlace = matchesChecksum(model, spec);
        if (*modelInPlace) {
            if (auto checked = checkInPlace(toolset, context)) return *checked;
            runtimeBroken = true;
        }
    }
    if (auto prepared = runtimeBroken ? buildRuntime(toolset, context) : preparePython(toolset, context); !prepared)
        return prepared;
    bool inPlace = modelInPlace ? *modelInPlace : matchesChecksum(model, spec);
    if (!inPlace && !toolset.settings->pronunciationModelBundle.empty()) {
        // The build carries its model in the bin folder: no download, no line.
        if (auto installed = installBundledModel(toolset); !installed) return installed;
    } else if (!inPlace) {
        const std::string& address = toolset.settings->pronunciationModelAddress;
        if (address.empty()) return fail(noPronunciationAddress);
        platform::writeStandardOutput(downloadingPronunciation(spec.size) + "\n");
        auto downloaded = downloadChecked(context, address, model, spec, progress ? progress->observer() : DownloadProgress{});
        if (progress) progress->finish();
        if (!downloaded) return downloaded;
    }
    return runWithHostOutput(context, runtimeInterpreter(toolset).string(), assessorArguments(toolset, true));
}

}  // namespace murmelo
