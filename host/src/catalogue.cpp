#include "catalogue.h"

#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace murmelo {

namespace {

// The first four bytes of a GGML file, "lmgg", read as a little-endian number.
constexpr std::uint32_t ggmlMagic = 0x67676D6C;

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
    int fd = ::open(modelPath(toolset, *entry).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    unsigned char magic[4];
    // A folder under the model's name opens but is no model.
    bool installed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == entry->spec.size &&
                     ::pread(fd, magic, 4, 0) == 4;
    ::close(fd);
    if (!installed) return false;
    std::uint32_t value = static_cast<std::uint32_t>(magic[0]) | static_cast<std::uint32_t>(magic[1]) << 8 |
                          static_cast<std::uint32_t>(magic[2]) << 16 | static_cast<std::uint32_t>(magic[3]) << 24;
    return value == ggmlMagic;
}

Status install(const Toolset& toolset, const Context& context, std::string_view name,
               const std::function<void(std::string_view)>& writer) {
    (void)context;
    (void)writer;
    const CatalogueEntry* entry = findModel(toolset, name);
    if (!entry) return fail(unsupportedModel);
    if (status(toolset, name)) return {};
    return fail("downloads are not built yet");
}

}  // namespace murmelo
