#include "bundled_model.h"

#include "models/download.h"
#include "models/settings.h"
#include "payload.h"

// The build's pins of the model it carries; without them (a build with the
// designed model's address) there is nothing to restore.
#if defined(BUNDLED_PRONUNCIATION_MODEL_FILE) && defined(BUNDLED_PRONUNCIATION_MODEL_SHA256) && \
    defined(BUNDLED_PRONUNCIATION_MODEL_SIZE)
#define CARRIES_PRONUNCIATION_MODEL 1
#else
#define CARRIES_PRONUNCIATION_MODEL 0
#endif

namespace murmelo::installer {

Status restoreBundledModel(std::span<const std::byte> payload, const std::filesystem::path& binFolder) {
#if CARRIES_PRONUNCIATION_MODEL
    const ModelSpec spec{BUNDLED_PRONUNCIATION_MODEL_FILE, BUNDLED_PRONUNCIATION_MODEL_SHA256,
                         BUNDLED_PRONUNCIATION_MODEL_SIZE};
    std::filesystem::path bundled = binFolder / spec.file;
    if (matchesChecksum(bundled, spec)) return {};
    return extractFile(payload, spec.file, bundled);
#else
    (void)payload;
    (void)binFolder;
    return {};
#endif
}

}  // namespace murmelo::installer
