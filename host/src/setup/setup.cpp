#include "setup/setup.h"

#include <filesystem>
#include <optional>
#include <system_error>
#include <thread>

#include "compare/recognize.h"
#include "base/context.h"
#include "core/process.h"
#include "models/catalogue.h"
#include "models/download.h"
#include "platform/platform.h"
#include "protocol/json.h"
#include "setup/progress.h"
#include "setup/registration.h"
#include "setup/runtime.h"

namespace murmelo {

namespace {

std::string withPrefix(const char* prefix, const Error& error) { return std::string(prefix) + " " + error.text; }

// Runs a shipped program once with its output discarded, to prove it runs here.
Status runsHere(const Context& context, const std::string& program, const std::string& argument) {
    return command(context, program, {argument}).run();
}

// The default model's whole-file check reads and hashes all of it, which
// takes longer than trying the two programs before it; it runs beside them,
// and the install step downloads only when the model was not found whole.
// Ended early, when a program check fails, it stops at its next read.
class WholeModelCheck {
public:
    WholeModelCheck(std::filesystem::path path, ModelSpec spec) : path_(std::move(path)), spec_(std::move(spec)) {
        try {
            thread_ = std::thread([this] { whole_ = matchesChecksum(path_, spec_, stop_); });
        } catch (const std::system_error&) {
            // No thread to be had: the model is checked when asked.
        }
    }
    ~WholeModelCheck() {
        stop_.cancel();
        if (thread_.joinable()) thread_.join();
    }
    WholeModelCheck(const WholeModelCheck&) = delete;
    WholeModelCheck& operator=(const WholeModelCheck&) = delete;

    bool whole() {
        if (thread_.joinable())
            thread_.join();
        else
            whole_ = matchesChecksum(path_, spec_);
        return whole_;
    }

private:
    std::filesystem::path path_;
    ModelSpec spec_;
    Context stop_ = Context::never();
    bool whole_ = false;
    std::thread thread_;
};

// Every step of setup mode in order; returns the one failure line, or
// nothing when every step ran.
std::optional<std::string> runSteps(const Toolset& toolset, const std::string& executablePath, std::string_view mode,
                                    const Context& context) {
    std::optional<WholeModelCheck> defaultModelWhole;
    if (const CatalogueEntry* entry = findModel(toolset, toolset.settings->defaultModel))
        defaultModelWhole.emplace(modelPath(toolset, *entry), entry->spec);
    std::string converter = (toolset.binDir / platform::programFile("ffmpeg")).string();
    // Only the build chosen for this processor is tried: a generic build that
    // runs would hide an AVX2 build that cannot.
    for (const std::string& program : {converter, recognizer(toolset)}) {
        auto ran = runsHere(context, program, program == converter ? "-version" : "-h");
        if (!ran) return program + " did not run: " + ran.error().text;
    }

    // The default model is checked whole, not only by its size and header
    // as a status request does: a model damaged in place would otherwise
    // make every comparison return nonsense. A model found whole needs
    // nothing more; one that is not is checked again by the install, which
    // downloads it.
    if (!defaultModelWhole || !defaultModelWhole->whole()) {
        TerminalProgress progress;
        auto installed = install(
            toolset, context, toolset.settings->defaultModel,
            [](std::string_view line) { platform::writeStandardOutput(line); }, progress.observer(),
            ModelCheck::Digest);
        progress.finish();
        if (!installed) return withPrefix(englishModelFailed, installed.error());
    }
    {
        TerminalProgress progress;
        if (auto prepared = preparePronunciation(toolset, context, &progress); !prepared)
            return withPrefix(pronunciationFailed, prepared.error());
    }
    if (mode == "--verify-setup") return std::nullopt;

    if (auto registered = registerHost(toolset, (toolset.binDir / platform::programFile("phonetta")).string(),
                                       pronunciationHostName);
        !registered)
        return registered.error().text;
    if (auto registered = registerHost(toolset, executablePath, whisperHostName); !registered)
        return withPrefix(whisperRegistrationFailed, registered.error());
    return std::nullopt;
}

}  // namespace

bool isSetupArgument(std::string_view argument) { return argument == "--setup" || argument == "--verify-setup"; }

int setup(const Toolset& toolset, const std::string& executablePath, std::string_view mode, const Context& context) {
    // The registrations are JSON text, which holds only UTF-8: a path with
    // other bytes would be registered garbled, pointing nowhere. Nothing is
    // checked, downloaded or tidied for an installation that cannot work.
    if (std::string shown = json::validUtf8(executablePath); shown != executablePath) {
        platform::writeStandardError(std::string(pathNotUtf8) + shown + "\n");
        return 1;
    }
    // What earlier setups left when they were killed: partial downloads of
    // any model and folders of half-built runtimes.
    removeDownloadLeftovers(toolset.modelsDir());
    removeRuntimeLeftovers(toolset);
    auto failure = runSteps(toolset, executablePath, mode, context);
    if (!failure) return 0;
    // A setup ended from outside says nothing of the step it stopped: that
    // step did not fail.
    if (!context.done()) platform::writeStandardError(*failure + "\n");
    return 1;
}

}  // namespace murmelo
