// Unpacking a damaged or hostile payload into a private folder. Whatever
// names, links and entry types the archive holds, nothing may be written
// outside the destination, nothing but folders and regular files may be
// made, and no input may crash the reader.
//
// The first byte says how the rest becomes an archive:
//   0  the bytes are the compressed archive as they stand;
//   1  the bytes are a tar stream, compressed here, so that changes reach the
//      tar reader instead of failing the decompressor;
//   2  the bytes describe entries (type, mode, name, link target, content)
//      that a tar writer packs, so that every kind of name and link reaches
//      the extractor with valid headers.
#include <archive.h>
#include <archive_entry.h>
#include <fuzzer/FuzzedDataProvider.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "payload.h"

namespace fs = std::filesystem;

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// Compresses bytes with the payload's filter, as one raw stream (mode 1) or
// as a pax archive of described entries (mode 2).
class Packer {
public:
    Packer() : writer_(archive_write_new()) {
        archive_write_add_filter_gzip(writer_);
        archive_write_set_bytes_in_last_block(writer_, 1);
    }
    ~Packer() { archive_write_free(writer_); }

    bool openRaw() { return archive_write_set_format_raw(writer_) == ARCHIVE_OK && open(); }
    bool openTar() { return archive_write_set_format_pax_restricted(writer_) == ARCHIVE_OK && open(); }

    // Adds one entry; a refused entry is skipped.
    void add(int type, unsigned mode, const std::string& name, const std::string& link, const std::string& data) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, name.c_str());
        archive_entry_set_perm(entry, mode);
        archive_entry_set_filetype(entry, static_cast<unsigned>(type));
        if (type == AE_IFLNK) archive_entry_set_symlink(entry, link.c_str());
        else if (!link.empty()) archive_entry_set_hardlink(entry, link.c_str());
        bool withData = type == AE_IFREG && link.empty();
        archive_entry_set_size(entry, withData ? static_cast<la_int64_t>(data.size()) : 0);
        if (archive_write_header(writer_, entry) == ARCHIVE_OK && withData)
            archive_write_data(writer_, data.data(), data.size());
        archive_entry_free(entry);
    }

    std::vector<std::byte> finish() {
        archive_write_close(writer_);
        return std::move(bytes_);
    }

private:
    // The archive grows as it is written, so that a small input costs no
    // large buffer.
    static la_ssize_t append(archive*, void* packer, const void* buffer, std::size_t length) {
        auto* bytes = static_cast<const std::byte*>(buffer);
        static_cast<Packer*>(packer)->bytes_.insert(static_cast<Packer*>(packer)->bytes_.end(), bytes, bytes + length);
        return static_cast<la_ssize_t>(length);
    }

    bool open() { return archive_write_open2(writer_, this, nullptr, append, nullptr, nullptr) == ARCHIVE_OK; }

    archive* writer_;
    std::vector<std::byte> bytes_;
};

std::vector<std::byte> describedArchive(FuzzedDataProvider& input) {
    static constexpr int types[] = {AE_IFREG, AE_IFDIR, AE_IFLNK, AE_IFCHR, AE_IFIFO, AE_IFBLK, AE_IFSOCK};
    Packer packer;
    if (!packer.openTar()) return {};
    while (input.remaining_bytes() > 0) {
        int type = types[input.ConsumeIntegralInRange<std::size_t>(0, std::size(types) - 1)];
        unsigned mode = input.ConsumeIntegral<std::uint16_t>() & 07777;
        bool hardLink = input.ConsumeBool();
        std::string name = input.ConsumeRandomLengthString(300);
        std::string link = type == AE_IFLNK || hardLink ? input.ConsumeRandomLengthString(300) : std::string();
        std::string data = input.ConsumeRandomLengthString(4096);
        packer.add(type, mode, name, link, data);
    }
    return packer.finish();
}

std::vector<std::byte> compressed(const std::uint8_t* data, std::size_t size) {
    Packer packer;
    if (!packer.openRaw()) return {};
    // The raw format writes the one entry's content and nothing else.
    packer.add(AE_IFREG, 0600, "payload.tar", "", std::string(reinterpret_cast<const char*>(data), size));
    return packer.finish();
}

// The names the archive's headers carry, read as the extractor reads them,
// up to the first damaged header.
std::vector<std::string> storedNames(const std::vector<std::byte>& archiveBytes) {
    std::vector<std::string> names;
    archive* reader = archive_read_new();
    archive_read_append_filter(reader, ARCHIVE_FILTER_GZIP);
    archive_read_support_format_tar(reader);
    if (archive_read_open_memory(reader, archiveBytes.data(), archiveBytes.size()) == ARCHIVE_OK) {
        archive_entry* entry = nullptr;
        while (names.size() < 10000) {
            int status = archive_read_next_header(reader, &entry);
            if (status != ARCHIVE_OK && status != ARCHIVE_WARN) break;
            const char* name = archive_entry_pathname(entry);
            if (name) names.emplace_back(name);
            const char* link = archive_entry_symlink(entry);
            if (link) names.emplace_back(link);
            link = archive_entry_hardlink(entry);
            if (link) names.emplace_back(link);
        }
    }
    archive_read_free(reader);
    return names;
}

// True when the path lies below the folder (not the folder itself).
bool inside(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && relative != "." && *relative.begin() != "..";
}

// True when the path is the folder or lies below it.
bool within(const fs::path& path, const fs::path& folder) {
    auto relative = path.lexically_relative(folder);
    return !relative.empty() && *relative.begin() != "..";
}

// What is at a path, if anything: enough to tell a new or rewritten file. A
// folder's times change whenever anyone adds to it, so for a folder only
// its identity counts (what might be added to it has a name of its own).
struct Presence {
    bool exists = false;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec changed {};
    bool operator==(const Presence& other) const {
        return exists == other.exists && inode == other.inode && size == other.size &&
               changed.tv_sec == other.changed.tv_sec && changed.tv_nsec == other.changed.tv_nsec;
    }
};

Presence presence(const fs::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return {};
    if (S_ISDIR(info.st_mode)) return {true, info.st_ino, 0, {}};
    return {true, info.st_ino, info.st_size, info.st_ctim};
}

// A private root for each input, removed when the input is done (libFuzzer
// may end the process without running exit handlers). The input unpacks
// into a destination some folders below it, so that a name that climbs out
// lands in the root, where the walk below finds it. In memory where the
// system has a memory-backed folder: creating and removing files is most of
// the cost.
fs::path privateRoot() {
    fs::path parent = ::access("/dev/shm", W_OK) == 0 ? fs::path("/dev/shm") : fs::temp_directory_path();
    std::string pattern = (parent / "fuzz-extract-XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr);
    return pattern;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::vector<std::byte> archiveBytes;
    switch (data[0] % 3) {
        case 0:
            archiveBytes.assign(reinterpret_cast<const std::byte*>(data + 1),
                                reinterpret_cast<const std::byte*>(data + size));
            break;
        case 1: archiveBytes = compressed(data + 1, size - 1); break;
        default: {
            FuzzedDataProvider input(data + 1, size - 1);
            archiveBytes = describedArchive(input);
        }
    }

    const fs::path root = privateRoot();
    const fs::path destination = root / "a" / "b" / "c" / "d" / "bin";
    fs::create_directories(destination);

    // Where each stored name would land if it were taken as it stands, and
    // whether something is there already, for the names that point outside.
    std::vector<std::pair<fs::path, Presence>> outside;
    for (const auto& name : storedNames(archiveBytes)) {
        fs::path landing = (destination / name).lexically_normal();
        if (!within(landing, destination)) outside.emplace_back(landing, presence(landing));
    }

    (void)murmelo::installer::extract(archiveBytes, destination);

    // Nothing new or changed where an outside name points.
    for (const auto& [landing, before] : outside) check(presence(landing) == before);
    // Below the root: the destination's own chain, and inside the
    // destination only folders (0700) and regular files (0600 or 0700).
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
        const fs::path& path = it->path();
        struct stat info;
        check(::lstat(path.c_str(), &info) == 0);
        if (!inside(path, destination)) {
            check(S_ISDIR(info.st_mode) && (path == destination || inside(destination, path)));
            continue;
        }
        check(S_ISDIR(info.st_mode) || S_ISREG(info.st_mode));
        unsigned mode = info.st_mode & 07777;
        check(S_ISDIR(info.st_mode) ? mode == 0700 : mode == 0600 || mode == 0700);
    }
    fs::remove_all(root);
    return 0;
}
