#include "setup/runtime.h"

#include <cerrno>
#include <string>
#include <vector>

#include "core/files.h"
#include "core/launcher.h"
#include "core/process.h"
#include "platform/platform.h"
#include "setup/bundled_model.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

fs::path interpreterIn(const fs::path& runtime) { return runtime / "python" / "bin" / "python3"; }

// True when the system Python exists and is 3.11 or later.
bool systemPythonUsable(const Context& context, const std::string& python) {
    return command(context, python, {"-I", "-c", "import sys; sys.exit(sys.version_info < (3, 11))"}).run().has_value();
}

std::vector<std::string> pipArguments(const Toolset& toolset) {
    std::vector<std::string> arguments{"-I",
                                       (toolset.binDir / pipWheelFile / "pip").string(),
                                       "--isolated",
                                       "--disable-pip-version-check",
                                       "install",
                                       "--no-user",
                                       "--no-cache-dir",
                                       "--only-binary=:all:",
                                       "--require-hashes"};
    // Without an index of its own the build leaves pip its default one.
    if (!toolset.settings->packageIndex.empty()) {
        arguments.push_back("--index-url");
        arguments.push_back(toolset.settings->packageIndex);
    }
    arguments.push_back("-r");
    arguments.push_back((toolset.binDir / requirementListFile).string());
    return arguments;
}

}  // namespace

fs::path runtimeInterpreter(const Toolset& toolset) { return interpreterIn(toolset.binDir / runtimeFolderName); }

std::string pythonMissing(const std::string& systemPython) {
    return "the private pronunciation runtime needs Python 3.11 or later as " + systemPython;
}

std::string downloadingPronunciation(std::int64_t size) {
    std::string amount = size >= 1000000 ? std::to_string(size / 1000000) + " MB" : std::to_string(size / 1000) + " kB";
    return "Downloading the pronunciation model (" + amount + ")\u2026";
}

Status preparePython(const Toolset& toolset, const Context& context) {
    fs::path interpreter = runtimeInterpreter(toolset);
    // Once in place the runtime is trusted as it is; only the self-check
    // looks at what it holds.
    auto found = platform::fileInfo(interpreter);
    if (found) return {};
    // A missing folder on the way (or a file in its place) means no runtime.
    if (found.error() != ENOENT && found.error() != ENOTDIR)
        return std::unexpected(fileError("stat", interpreter, found.error()));

    auto setupFolder = WorkFolder::create(toolset.binDir, setupFolderPrefix);
    if (!setupFolder) return std::unexpected(setupFolder.error());
    platform::writeStandardOutput(std::string(preparingRuntime) + "\n");

    const std::string& python = toolset.settings->systemPython;
    if (!systemPythonUsable(context, python)) return fail(pythonMissing(python));
    // --without-pip: the environment needs no ensurepip, which many systems
    // lack; pip comes from its own wheel below.
    fs::path staged = interpreterIn(setupFolder->path());
    if (auto made = runSetup(context, python, {"-I", "-m", "venv", "--without-pip", (setupFolder->path() / "python").string()});
        !made)
        return made;
    if (auto installed = runSetup(context, staged.string(), pipArguments(toolset)); !installed) return installed;
    if (auto imported = runSetup(context, staged.string(), {"-I", "-c", "import numpy, onnxruntime"}); !imported)
        return imported;

    fs::path runtime = toolset.binDir / runtimeFolderName;
    auto renamed = platform::renameNoReplace(setupFolder->path(), runtime);
    if (renamed) {
        setupFolder->release();
        return {};
    }
    // Another setup may have finished first; its runtime is as good.
    if (platform::fileInfo(interpreter)) return {};
    return fail("rename " + setupFolder->path().string() + " " + runtime.string() + ": " +
                platform::errorText(renamed.error()));
}

Status preparePronunciation(const Toolset& toolset, const Context& context, TerminalProgress* progress) {
    if (auto prepared = preparePython(toolset, context); !prepared) return prepared;
    const ModelSpec& spec = toolset.settings->pronunciationModel;
    fs::path model = toolset.pronunciationModel();
    bool inPlace = matchesChecksum(model, spec);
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
    return runSetup(context, runtimeInterpreter(toolset).string(), assessorArguments(toolset, true));
}

}  // namespace murmelo
