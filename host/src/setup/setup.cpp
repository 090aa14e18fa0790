#include "setup/setup.h"

#include "compare/recognize.h"
#include "core/context.h"
#include "core/process.h"
#include "models/catalogue.h"
#include "platform/platform.h"
#include "setup/progress.h"
#include "setup/registration.h"
#include "setup/runtime.h"

namespace murmelo {

namespace {

int failed(const std::string& line) {
    platform::writeStandardError(line + "\n");
    return 1;
}

std::string withPrefix(const char* prefix, const Error& error) { return std::string(prefix) + " " + error.text; }

// Runs a shipped program once with its output discarded, to prove it runs here.
Status runsHere(const std::string& program, const std::string& argument) {
    return command(Context::never(), program, {argument}).run();
}

}  // namespace

bool isSetupArgument(std::string_view argument) { return argument == "--setup" || argument == "--verify-setup"; }

int setup(const Toolset& toolset, const std::string& executablePath, std::string_view mode) {
    Context never = Context::never();
    std::string converter = (toolset.binDir / platform::programFile("ffmpeg")).string();
    // Only the build chosen for this processor is tried: a generic build that
    // runs would hide an AVX2 build that cannot.
    for (const std::string& program : {converter, recognizer(toolset)}) {
        auto ran = runsHere(program, program == converter ? "-version" : "-h");
        if (!ran) return failed(program + " did not run: " + ran.error().text);
    }

    {
        TerminalProgress progress;
        auto installed = install(
            toolset, never, toolset.settings->defaultModel,
            [](std::string_view line) { platform::writeStandardOutput(line); }, progress.observer());
        progress.finish();
        if (!installed) return failed(withPrefix(englishModelFailed, installed.error()));
    }
    {
        TerminalProgress progress;
        if (auto prepared = preparePronunciation(toolset, never, &progress); !prepared)
            return failed(withPrefix(pronunciationFailed, prepared.error()));
    }
    if (mode == "--verify-setup") return 0;

    if (auto registered = registerHost(toolset, (toolset.binDir / platform::programFile("phonetta")).string(),
                                       pronunciationHostName);
        !registered)
        return failed(registered.error().text);
    if (auto registered = registerHost(toolset, executablePath, whisperHostName); !registered)
        return failed(withPrefix(whisperRegistrationFailed, registered.error()));
    return 0;
}

}  // namespace murmelo
