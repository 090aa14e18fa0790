/*
 * Checks the bin folder's model against the size and SHA-256 fixed at compile time, and unpacks a
 * fresh copy only on a mismatch. Unless all three macros are defined, the function just reports
 * success.
 */
#include "bundled_model.h"

#include <string>

#include "core/files.h"
#include "models/download.h"
#include "settings/settings.h"
#include "payload.h"
#include "platform/platform.h"

// The build's pins of the model it carries; without them (a build with the
// designed model's address) there is nothing to restore.
#if defined(BUNDLED_PRONUNCIATION_MODEL_FILE) && defined(BUNDLED_PRONUNCIATION_MODEL_SHA256) && \
    defined(BUNDLED_PRONUNCIATION_MODEL_SIZE)
#define CARRIES_PRONUNCIATION_MODEL 1
#else
#define CARRIES_PRONUNCIATION_MODEL 0
#endif

namespace murmelo::installer {

Status restoreBundledModel(std::span<const std::byte> payload, const std::filesystem::path& stagingParent,
                           std::string_view stagingPrefix, const std::filesystem::path& binFolder,
                           const Context& context) {
#if CARRIES_PRONUNCIATION_MODEL
    const ModelSpec spec{BUNDLED_PRONUNCIATION_MODEL_FILE, BUNDLED_PRONUNCIATION_MODEL_SHA256,
                         BUNDLED_PRONUNCIATION_MODEL_SIZE};
    std::filesystem::path bundled = binFolder / spec.file;
    // An intact model ends the call here, before any folder is made or the payload is read.
    if (matchesChecksum(bundled, spec)) return {};
    auto staging = WorkFolder::createHeld(stagingParent, std::string(stagingPrefix));
    if (!staging) return std::unexpected(staging.error());
    // The filter sees cleaned entry names, so only a model at the archive's top level matches. If
    // none does, extraction still succeeds and the rename below reports the absent file.
    if (auto extracted = extract(payload, staging->path(), context,
                                 [&](std::string_view name) { return name == spec.file; });
        !extracted)
        return extracted;
    std::filesystem::path restored = staging->path() / spec.file;
    // Replacing is needed here, unlike when missing entries are filled in: a damaged model still
    // occupies the name.
    if (auto renamed = platform::renameOver(restored, bundled); !renamed)
        return fail("rename " + restored.string() + " " + bundled.string() + ": " +
                    platform::errorText(renamed.error()));
    return {};
#else
    (void)payload;
    (void)stagingParent;
    (void)stagingPrefix;
    (void)binFolder;
    (void)context;
    return {};
#endif
}

}  // namespace murmelo::installer
