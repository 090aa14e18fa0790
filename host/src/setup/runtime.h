#pragma once

// The assessor's private runtime and its pronunciation model. The runtime is
// a CPython with only pinned, hash-checked wheels: on Windows a downloaded
// standalone CPython unpacked with the system's tar, elsewhere a virtual
// environment of the system's CPython. It is built in a private setup folder
// in the bin folder and moved into place by one rename, so it appears only
// complete and checked. The model is checked by size and SHA-256 and replaced
// only by a verified download. A runtime in place that fails the import check
// is replaced the same way.

#include <filesystem>

#include "base/context.h"
#include "base/error.h"
#include "core/toolset.h"
#include "setup/progress.h"

namespace murmelo {

inline constexpr const char* preparingRuntime = "Preparing the private pronunciation runtime\u2026";
inline constexpr const char* noPronunciationAddress = "this build has no address for the pronunciation model";
inline constexpr const char* noRuntimeAddress = "this build has no address for the private runtime";
// The runtime archive's name in the setup folder.
inline constexpr const char* runtimeArchiveName = "python.tar.gz";
// pip runs from its own wheel, carried in the bin folder: a stock system
// Python may have no pip and no ensurepip to make one.
inline constexpr const char* pipWheelFile = "pip-26.3-py3-none-any.whl";
inline constexpr const char* requirementListFile = "ipa-requirements.txt";
inline constexpr const char* setupFolderPrefix = ".ipa-setup-";

// The interpreter of the private runtime.
std::filesystem::path runtimeInterpreter(const Toolset& toolset);

// The sentence for a missing or too old system Python.
std::string pythonMissing(const std::string& systemPython);

// The line written before the pronunciation model is downloaded, with its
// size: "Downloading the pronunciation model (355 MB)…".
std::string downloadingPronunciation(std::int64_t size);

inline constexpr const char* setupCancelled = "setup was cancelled";

// Provides the private runtime unless one that passes the import check is in
// place already; a broken one is replaced.
Status preparePython(const Toolset& toolset, const Context& context);

// Removes the setup folders that killed setups left in the bin folder.
void removeRuntimeLeftovers(const Toolset& toolset);

// Provides the runtime, then the pronunciation model, then runs the
// assessor's self-check. A progress line, when given, follows the model's
// download and is finished before the self-check writes anything.
Status preparePronunciation(const Toolset& toolset, const Context& context, TerminalProgress* progress = nullptr);

}  // namespace murmelo
