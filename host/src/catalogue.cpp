#include "catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "download.h"

namespace murmelo {

namespace {

// The first four bytes of a GGML file, "lmgg", read as a little-endian number.
constexpr std::uint32_t ggmlMagic = 0x67676D6C;

// Reads up to size bytes from the start of the file; returns how many came.
size_t readStart(int fd, unsigned char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::pread(fd, buffer + done, size - done, static_cast<off_t>(done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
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
    int fd = ::open(modelPath(toolset, *entry).c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat info;
    unsigned char magic[4];
    // A folder under the model's name opens but is no model.
    bool installed = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size == entry->spec.size &&
                     readStart(fd, magic, 4) == 4;
    ::close(fd);
    if (!installed) return false;
    std::uint32_t value = static_cast<std::uint32_t>(magic[0]) | static_cast<std::uint32_t>(magic[1]) << 8 |
                          static_cast<std::uint32_t>(magic[2]) << 16 | static_cast<std::uint32_t>(magic[3]) << 24;
    return value == ggmlMagic;
}

Status install(const Toolset& toolset, const Context& context, std::string_view name,
               const std::function<void(std::string_view)>& writer) {
    const CatalogueEntry* entry = findModel(toolset, name);
    if (!entry) return fail(unsupportedModel);
    if (status(toolset, name)) return {};
    auto destination = modelPath(toolset, *entry);
    if (auto made = createFolders(destination.parent_path()); !made) return made;
    if (writer) writer("Downloading " + entry->spec.file + "\u2026\n");
    std::string address = toolset.settings->modelBase + entry->spec.file + modelAddressSuffix;
    return downloadChecked(context, address, destination, entry->spec);
}

}  // namespace murmelo
