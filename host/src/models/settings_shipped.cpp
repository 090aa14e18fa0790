#include "models/settings.h"

// The address of the repository that serves the pinned pronunciation model,
// given when the host is built (PRONUNCIATION_MODEL_BASE); a build without it
// cannot download the model and says so.
#ifndef PRONUNCIATION_MODEL_BASE
#define PRONUNCIATION_MODEL_BASE ""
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
        .allowedOrigin = "chrome-extension://kdjlfmbhogcapnieglkbfamnjdopchei/",
        .systemPython = "/usr/bin/python3",
    };
    return settings;
}

}  // namespace murmelo
