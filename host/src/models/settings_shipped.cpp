#include "models/settings.h"

// The address of the repository that serves the pinned pronunciation model,
// given when the host is built (PRONUNCIATION_MODEL_BASE); a build without it
// cannot download the model and says so.
#ifndef PRONUNCIATION_MODEL_BASE
#define PRONUNCIATION_MODEL_BASE ""
#endif
// The same for the host that serves the private runtime's archive
// (RUNTIME_RELEASE_HOST, used by the Windows build).
#ifndef RUNTIME_RELEASE_HOST
#define RUNTIME_RELEASE_HOST ""
#endif

namespace murmelo {

const Settings& buildSettings() {
    static const Settings settings{
        .catalogue = publishedModels(),
        .defaultModel = "medium.en",
        .modelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/",
        .recognitionDeadline = std::chrono::seconds(1500),
        .pronunciationModel = {pronunciationModelFile,
                               "1e03fc69aa5be1f365a94ffa17c060feafdadb626b8a662b7ba6b36cb9f0577e", 355216594},
        .pronunciationModelAddress = pronunciationModelAddress(PRONUNCIATION_MODEL_BASE),
        // pip, run isolated, then uses its own default index.
        .packageIndex = "",
        .runtimeArchive = {runtimeArchiveFile, "3e4a35e3c238e5090d36bf95c041d9052bc82d6e298cb912ba7f70f6c66cf81a",
                           49096635},
        .runtimeArchiveAddress = runtimeArchiveAddress(RUNTIME_RELEASE_HOST),
        .allowedOrigin = "chrome-extension://kdjlfmbhogcapnieglkbfamnjdopchei/",
        .systemPython = "/usr/bin/python3",
    };
    return settings;
}

}  // namespace murmelo
