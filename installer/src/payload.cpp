#include "payload.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/files.h"
#include "platform/platform.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* invalidName = "invalid packaged file name: ";
constexpr const char* unsupportedEntry = "unsupported packaged file: ";
constexpr const char* extractCancelled = "unpacking was cancelled";

// Blocks handed to the file as they come out of the decompressor: large
// enough that the writes cost little next to inflating.
constexpr std::size_t copyBlock = 256 * 1024;

struct ArchiveFree {
    void operator()(archive* reader) const { archive_read_free(reader); }
};
using ArchiveReader = std::unique_ptr<archive, ArchiveFree>;

Error archiveError(archive* reader) {
    const char* text = archive_error_string(reader);
    return Error{text ? text : "damaged packaged archive"};
}

// The names that Windows opens as devices in any folder. A name with an
// extension ("nul.txt") or trailing blanks counts too, as it does on the
// older systems that still take it for the device.
bool isDeviceName(std::string_view element) {
    std::string_view base = element.substr(0, element.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    std::string upper(base);
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" ||
        upper == "CONOUT$")
        return true;
    return upper.size() == 4 && (upper.starts_with("COM") || upper.starts_with("LPT")) && upper[3] >= '1' &&
           upper[3] <= '9';
}

// The elements of a "/"-separated name after lexical cleaning: "." and empty
// elements dropped, ".." taking back the element before it. Nothing when the
// name climbs above its start.
std::optional<std::vector<std::string_view>> cleanElements(std::string_view name) {
    std::vector<std::string_view> elements;
    while (!name.empty()) {
        auto slash = name.find('/');
        std::string_view element = name.substr(0, slash);
        name = slash == std::string_view::npos ? std::string_view() : name.substr(slash + 1);
        if (element.empty() || element == ".") continue;
        if (element == "..") {
            if (elements.empty()) return std::nullopt;
            elements.pop_back();
            continue;
        }
        elements.push_back(element);
    }
    return elements;
}

Status createFile(archive* reader, const Context& context, const fs::path& target, platform::FileMode mode) {
    auto file = platform::createExclusive(target, mode);
    if (!file) return std::unexpected(fileError("open", target, file.error()));
    // Inflated data is written as it comes, so the archive is never held whole.
    std::vector<char> block(copyBlock);
    while (true) {
        if (context.done()) {
            (void)file->close();
            return fail(ErrorKind::Cancelled, extractCancelled);
        }
        la_ssize_t got = archive_read_data(reader, block.data(), block.size());
        if (got < 0) {
            Error error = archiveError(reader);
            (void)file->close();
            return std::unexpected(std::move(error));
        }
        if (got == 0) break;
        if (auto written = file->writeAll(std::string_view(block.data(), static_cast<std::size_t>(got))); !written) {
            (void)file->close();
            return std::unexpected(fileError("write", target, written.error()));
        }
    }
    if (auto closed = file->close(); !closed) return std::unexpected(fileError("close", target, closed.error()));
    return {};
}

}  // namespace

bool acceptedEntryName(std::string_view storedName) {
    if (storedName.empty() || storedName.front() == '/') return false;
    if (storedName.find_first_of("\\:") != std::string_view::npos) return false;
    std::string_view rest = storedName;
    while (!rest.empty()) {
        auto slash = rest.find('/');
        if (isDeviceName(rest.substr(0, slash))) return false;
        if (slash == std::string_view::npos) break;
        rest = rest.substr(slash + 1);
    }
    return cleanElements(storedName).has_value();
}

namespace {

Result<ArchiveReader> openArchive(std::span<const std::byte> archiveBytes) {
    ArchiveReader reader(archive_read_new());
    if (!reader) return fail("cannot start the archive reader");
    // The gzip decompressor is set, not guessed from the first bytes, so that
    // a payload without a valid gzip header fails with the decompressor's
    // own error instead of being read as something else.
    if (archive_read_append_filter(reader.get(), ARCHIVE_FILTER_GZIP) != ARCHIVE_OK ||
        archive_read_support_format_tar(reader.get()) != ARCHIVE_OK)
        return std::unexpected(archiveError(reader.get()));
    if (archive_read_open_memory(reader.get(), archiveBytes.data(), archiveBytes.size()) != ARCHIVE_OK)
        return std::unexpected(archiveError(reader.get()));
    return reader;
}

// Steps through the archive's entries, handing each accepted one, with its
// cleaned name and kind, to the visitor, which may read the entry's data.
// Stops at the first failure, the visitor's included.
template <class Visitor>
Status forEachEntry(std::span<const std::byte> archiveBytes, Visitor&& visit) {
    auto opened = openArchive(archiveBytes);
    if (!opened) return std::unexpected(opened.error());
    archive* reader = opened->get();
    while (true) {
        archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader, &entry);
        if (status == ARCHIVE_EOF) return {};
        // A damaged header is "retry" to the library: to an installer it is the end.
        if (status != ARCHIVE_OK && status != ARCHIVE_WARN) return std::unexpected(archiveError(reader));

        const char* stored = archive_entry_pathname(entry);
        std::string name = stored ? stored : "";
        if (!acceptedEntryName(name)) return invalidInput(invalidName + name);
        std::string cleaned;
        auto elements = cleanElements(name);
        for (auto element : *elements) {
            if (!cleaned.empty()) cleaned += '/';
            cleaned += element;
        }

        // A hard link reads as a regular file that names another entry.
        bool hardLink = archive_entry_hardlink(entry) != nullptr;
        auto type = hardLink ? 0 : archive_entry_filetype(entry);
        if (type != AE_IFDIR && type != AE_IFREG) return invalidInput(unsupportedEntry + name);
        if (auto visited = visit(reader, entry, cleaned, type == AE_IFDIR); !visited) return visited;
    }
}

}  // namespace

Result<std::vector<PayloadEntry>> payloadEntries(std::span<const std::byte> archiveBytes) {
    std::vector<PayloadEntry> entries;
    auto listed = forEachEntry(archiveBytes, [&](archive*, archive_entry*, const std::string& name, bool folder) -> Status {
        if (!name.empty()) entries.push_back({name, folder});
        return {};
    });
    if (!listed) return std::unexpected(listed.error());
    return entries;
}

Status extract(std::span<const std::byte> archiveBytes, const fs::path& destination, const Context& context,
               const std::function<bool(std::string_view)>& wanted) {
    return forEachEntry(archiveBytes, [&](archive* reader, archive_entry* entry, const std::string& name,
                                          bool folder) -> Status {
        if (context.done()) return fail(ErrorKind::Cancelled, extractCancelled);
        if (wanted && !wanted(name)) return {};
        fs::path target = destination;
        auto elements = cleanElements(name);
        for (auto element : *elements) target /= utf8Path(element);
        if (folder) return createFolders(target);
        if (auto made = createFolders(target.parent_path()); !made) return made;
        bool executable = (archive_entry_perm(entry) & 0100) != 0;
        return createFile(reader, context, target, executable ? 0700 : 0600);
    });
}

Status extract(std::span<const std::byte> archiveBytes, const fs::path& destination) {
    return extract(archiveBytes, destination, Context::never(), {});
}

}  // namespace murmelo::installer
