#include "setup/bundled_model.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string_view>
#include <vector>

#include "core/digest.h"
#include "core/files.h"
#include "models/download.h"
#include "platform/platform.h"

namespace murmelo {

namespace fs = std::filesystem;

std::string bundledModelMissing(const fs::path& bundle) {
    return "the installation's pronunciation model " + bundle.string() +
           " is missing; run the installer again to restore it";
}

std::string bundledModelDamaged(const fs::path& bundle) {
    return "the installation's pronunciation model " + bundle.string() +
           " failed its checksum; run the installer again to restore it";
}

Status installBundledModel(const Toolset& toolset) {
    const ModelSpec& spec = toolset.settings->pronunciationModel;
    fs::path bundle = toolset.binDir / toolset.settings->pronunciationModelBundle;
    fs::path model = toolset.pronunciationModel();

    // Not blocking: a pipe under the name must not hang setup.
    auto source = platform::openNonBlockingForReading(bundle);
    if (!source) {
        if (source.error() == ENOENT) return fail(ErrorKind::NotFound, bundledModelMissing(bundle));
        return std::unexpected(fileError("open", bundle, source.error()));
    }
    auto info = source->info();
    if (!info) return std::unexpected(fileError("stat", bundle, info.error()));
    if (!info->isRegular || info->size != spec.size) return fail(bundledModelDamaged(bundle));

    // The same prefix as a download's: it is a file on its way into the
    // models folder, and whatever removes such leftovers removes this too.
    auto temporary = TemporaryFile::create(model.parent_path(), ".download-");
    if (!temporary) return std::unexpected(temporary.error());
    Sha256 hash;
    // One byte more than expected is read, so that a file that grew since
    // the look above is caught.
    const std::int64_t limit = spec.size + 1;
    std::int64_t taken = 0;
    std::vector<char> buffer(256 * 1024);
    while (taken < limit) {
        auto want = static_cast<std::size_t>(std::min<std::int64_t>(std::ssize(buffer), limit - taken));
        auto got = source->read(buffer.data(), want);
        if (!got) return std::unexpected(fileError("read", bundle, got.error()));
        if (*got == 0) break;
        hash.update(buffer.data(), *got);
        if (auto written = temporary->file().writeAll(std::string_view(buffer.data(), *got)); !written)
            return std::unexpected(fileError("write", temporary->path(), written.error()));
        taken += static_cast<std::int64_t>(*got);
    }
    if (taken != spec.size || hash.hexDigest() != spec.digest) return fail(bundledModelDamaged(bundle));

    if (auto closed = temporary->close(); !closed) return closed;
    auto renamed = temporary->renameOver(model);
    // Another setup may have put the same model there first.
    if (!renamed && matchesChecksum(model, spec)) return {};
    return renamed;
}

}  // namespace murmelo
