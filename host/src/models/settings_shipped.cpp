#include "models/settings.h"

namespace murmelo {

const Settings& buildSettings() {
    static const Settings settings{
        .catalogue = publishedModels(),
        .defaultModel = "medium.en",
        .modelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/",
        .recognitionDeadline = std::chrono::seconds(1500),
    };
    return settings;
}

}  // namespace murmelo
