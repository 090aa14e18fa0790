/*
 * Supplies the pinned model rows that each build's settings copy into a catalogue, and joins a
 * build's own base address to the fixed download paths.
 */
#include "settings/settings.h"

namespace murmelo {

const std::vector<CatalogueEntry>& publishedModels() {
    // Built on the first call and shared from then on; callers that change or add rows work on a
    // copy.
    static const std::vector<CatalogueEntry> models{
        {"small.en",
         {"ggml-small.en-q5_1.bin", "bfdff4894dcb76bbf647d56263ea2a96645423f1669176f4844a1bf8e478ad30",
          190098681},
         "small.en"},
        {"medium.en",
         {"ggml-medium.en-q5_0.bin", "76733e26ad8fe1c7a5bf7531a9d41917b2adc0f20f2e4f5531688a8c6cd88eb0",
          539225533},
         "medium.en"},
        {"large-v3",
         {"ggml-large-v3-q5_0.bin", "d75795ecff3f83b5faa89d1900604ad8c780abd5739fae406de19f23ecd98ad1",
          1081140203},
         "large.v3"},
    };
    return models;
}

}  // namespace murmelo

namespace murmelo {

std::string pronunciationModelAddress(const std::string& repositoryBase) {
    // A bare path would pass setup's empty() test and be tried as a download.
    if (repositoryBase.empty()) return {};
    return repositoryBase + pronunciationModelPath;
}

std::string runtimeArchiveAddress(const std::string& releaseHost) {
    if (releaseHost.empty()) return {};
    // The path begins with a slash, so the host must not end in one.
    return releaseHost + runtimeArchivePath;
}

}  // namespace murmelo
