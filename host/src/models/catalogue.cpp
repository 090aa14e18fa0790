#include "models/catalogue.h"

#include <cstdint>

#include "core/leftovers.h"
#include "models/download.h"
#include "platform/platform.h"

namespace murmelo {

namespace {

// The first four bytes of a GGML file, "lmgg", read as a little-endian number.
constexpr std::uint32_t ggmlMagic = 0x67676D6C;

// Reads up to size bytes from the start of the file; returns how many came.
size_t readStart(platform::File& file, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        auto got = file.readAt(buffer + done, size - done, static_cast<std::int64_t>(done));
        if (!got || *got == 0) break;
        done += *got;
    }
    return done;
}

}  // namespace

const CatalogueEntry* findModel(const Toolset& toolset, std::string_view name) {
    for (const auto& entry : toolset.settings->catalogue)
        if (entry.name == name) return &entry;
    return nullptr;
}

std::filesystem::path modelPath(const Toolset& toolset, const CatalogueEntry& entry) {
    return toolset.modelsDir() / entry.spec.file;
}

bool status(const Toolset& toolset, std::string_view name) {
    const CatalogueEntry* entry = findModel(toolset, name);
    if (!entry) return false;
    // Not blocking: a pipe under the model's name must not hang a status
    // request; it is no regular file and reads as not installed below.
    auto file = platform::openNonBlockingForReading(modelPath(toolset, *entry));
    if (!file) return false;
    auto info = file->info();
    unsigned char magic[4];
    // A folder under the model's name opens but is no model.
    bool installed = info && info->isRegular && info->size == entry->spec.size && readStart(*file, magic, 4) == 4;
    if (!installed) return false;
    std::uint32_t value = static_cast<std::uint32_t>(magic[0]) | static_cast<std::uint32_t>(magic[1]) << 8 |
                          static_cast<std::uint32_t>(magic[2]) << 16 | static_cast<std::uint32_t>(magic[3]) << 24;
    return value == ggmlMagic;
}

void removeDownloadLeftovers(const std::filesystem::path& folder) {
    // A live download keeps its partial file fresh (see downloadChecked).
    removeLeftovers(folder, ".download-", abandonedAfter);
}

Status install(const Toolset& toolset, const Context& context, std::string_view name,
               const std::function<void(std::string_view)>& writer, const DownloadProgress& progress,
               ModelCheck check) {
    const CatalogueEntry* entry = findModel(toolset, name);
    if (!entry) return invalidInput(unsupportedModel);
    auto destination = modelPath(toolset, *entry);
    if (check == ModelCheck::Digest ? matchesChecksum(destination, entry->spec) : status(toolset, name)) return {};
    if (auto made = createFolders(destination.parent_path()); !made) return made;
    removeDownloadLeftovers(destination.parent_path());
    if (writer) writer("Downloading " + entry->spec.file + "\u2026\n");
    std::string address = toolset.settings->modelBase + entry->spec.file + modelAddressSuffix;
    return downloadChecked(context, address, destination, entry->spec, progress);
}

}  // namespace murmelo
