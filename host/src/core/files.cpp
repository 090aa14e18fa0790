/*
 * Makes, fills, replaces and removes files and folders through the platform layer, and turns its
 * error numbers into messages that carry the path. Temporary entries get random names, drawn again
 * on a clash, and their destructors remove them unless a rename or release gave up ownership. A
 * held WorkFolder takes its lock before the folder exists and gives it up after the folder is
 * gone. Replacing a file ties the pieces together: the folder chain is made, a temporary file
 * beside the destination is filled and closed, and then it is renamed over the old one.
 */
#include "core/files.h"

#include <cerrno>
#include <utility>

namespace murmelo {

namespace fs = std::filesystem;

fs::path utf8Path(std::string_view text) {
    // The standard library reads char8_t text as UTF-8 on every platform, which it does not
    // promise for plain char.
    return fs::path(std::u8string_view(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

Error fileError(std::string_view operation, const fs::path& path, platform::ErrorNumber error) {
    // Only ENOENT becomes NotFound, so a caller can tell a missing file from one that is there but
    // fails, such as by a refused permission.
    return Error{std::string(operation) + " " + path.string() + ": " + platform::errorText(error),
                 error == ENOENT ? ErrorKind::NotFound : ErrorKind::Failed};
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& folder, std::string_view prefix) {
    // A bounded number of tries: a clash needs another process to have
    // drawn the same 64-bit number, so more than one try is already rare.
    constexpr int tries = 10000;
    fs::path path;
    // Starting at EEXIST lets the loop begin. Any other error ends it at once, and after the last
    // clash EEXIST itself is what gets reported.
    platform::ErrorNumber error = EEXIST;
    for (int attempt = 0; attempt < tries && error == EEXIST; ++attempt) {
        path = folder / (std::string(prefix) + std::to_string(platform::randomNumber()));
        auto file = platform::createExclusive(path, 0600);
        if (file) return TemporaryFile(std::move(path), std::move(*file));
        error = file.error();
    }
    return std::unexpected(fileError("open", path, error));
}

// The source gives up ownership, or its destructor would remove the file that the new object now
// holds.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}

// Closed before it is removed, because Windows by default refuses to delete a file that is still
// open.
TemporaryFile::~TemporaryFile() {
    (void)file_.close();
    if (owned_) (void)platform::removeFile(path_);
}

Status TemporaryFile::close() {
    if (auto closed = file_.close(); !closed) return std::unexpected(fileError("close", path_, closed.error()));
    return {};
}

Status TemporaryFile::renameOver(const fs::path& destination) {
    if (auto renamed = platform::renameOver(path_, destination); !renamed)
        return fail("rename " + path_.string() + " " + destination.string() + ": " +
                    platform::errorText(renamed.error()));
    // Reached only after a successful rename; a failed one leaves the file owned, so the
    // destructor still removes it.
    owned_ = false;
    return {};
}

Result<WorkFolder> WorkFolder::create(const fs::path& parent, const std::string& prefix) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = parent / (prefix + std::to_string(platform::randomNumber()));
        auto made = platform::makeFolder(path);
        if (made) return WorkFolder(path);
        // Only a name clash is worth another draw; any other error would come back under every
        // name.
        if (made.error() != EEXIST) return std::unexpected(fileError("mkdir", path, made.error()));
    }
    return fail("mkdir " + (parent / prefix).string() + "*: too many attempts");
}

fs::path lockFileOf(const fs::path& entry) {
    fs::path lock = entry;
    lock += ".lock";
    return lock;
}

Result<WorkFolder> WorkFolder::makeHeld(const fs::path& parent, const std::string& prefix, bool makeFolder) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        auto path = parent / (prefix + std::to_string(platform::randomNumber()));
        // The lock comes before the folder, so the folder never stands without it. A lock file
        // that already exists means the name is taken, and another is drawn.
        auto lock = platform::createHeldLock(lockFileOf(path));
        if (!lock) {
            if (lock.error() != EEXIST) return std::unexpected(fileError("open", lockFileOf(path), lock.error()));
            continue;
        }
        // The path is kept although nothing is there yet: whatever is later renamed to it is
        // removed by the destructor, unless release is called.
        if (!makeFolder) return WorkFolder(path, std::move(*lock));
        auto made = platform::makeFolder(path);
        if (made) return WorkFolder(path, std::move(*lock));
        // Without its folder the lock has no purpose, and the next attempt draws another name with
        // a lock of its own.
        lock->removeAndRelease();
        if (made.error() != EEXIST) return std::unexpected(fileError("mkdir", path, made.error()));
    }
    return fail("mkdir " + (parent / prefix).string() + "*: too many attempts");
}

Result<WorkFolder> WorkFolder::createHeld(const fs::path& parent, const std::string& prefix) {
    return makeHeld(parent, prefix, true);
}

Result<WorkFolder> WorkFolder::reserveHeld(const fs::path& parent, const std::string& prefix) {
    return makeHeld(parent, prefix, false);
}

WorkFolder::~WorkFolder() {
    bool gone = true;
    // The path is empty after release or a move. Nothing is deleted then, and gone stays true.
    if (!path_.empty()) {
        std::error_code error;
        fs::remove_all(path_, error);
        // remove_all reports no error for a path that does not exist, so a reserved name that was
        // never filled counts as gone and its lock file goes too.
        gone = !error;
    }
    // A folder that could not be removed keeps its lock file, free from now
    // on, so that the next run finds it abandoned and tries again.
    if (gone) lock_.removeAndRelease();
}

Status writePrivateFile(const fs::path& path, std::span<const std::uint8_t> bytes) {
    auto file = platform::createExclusive(path, 0600);
    if (!file) return std::unexpected(fileError("open", path, file.error()));
    std::string_view content(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (auto written = file->writeAll(content); !written)
        return std::unexpected(fileError("write", path, written.error()));
    // Some systems report a failed write only at close, so its result counts as much as that of
    // the write.
    if (auto closed = file->close(); !closed) return std::unexpected(fileError("close", path, closed.error()));
    return {};
}

Result<std::string> readWholeFile(const fs::path& path) {
    // Opened without waiting and read only when it is a regular file, so that
    // a pipe or a device under the name cannot hold the host up.
    auto file = platform::openNonBlockingForReading(path);
    if (!file) return std::unexpected(fileError("open", path, file.error()));
    auto info = file->info();
    if (!info) return std::unexpected(fileError("stat", path, info.error()));
    if (!info->isRegular) return fail("read " + path.string() + ": not a regular file");
    std::string content;
    char chunk[65536];
    while (true) {
        auto got = file->read(chunk, sizeof chunk);
        if (!got) return std::unexpected(fileError("read", path, got.error()));
        // A read of zero bytes is the end of the file; going by that rather than by a size asked
        // beforehand also covers a file that changes length meanwhile.
        if (*got == 0) break;
        content.append(chunk, *got);
    }
    return content;
}

fs::path folderOf(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

Status createFolders(const fs::path& folder) {
    if (folder.empty()) return {};
    // The folder itself is tried first, and parents only on ENOENT. With just /a present, /a/b/c
    // fails, the recursion makes /a/b, and the second try makes /a/b/c.
    auto made = platform::makeFolder(folder);
    if (made) return {};
    platform::ErrorNumber error = made.error();
    if (error == ENOENT) {
        fs::path parent = folder.parent_path();
        // The root is its own parent: nothing above it to make.
        if (parent == folder || parent.empty()) return std::unexpected(fileError("mkdir", folder, error));
        if (auto madeParent = createFolders(parent); !madeParent) return madeParent;
        made = platform::makeFolder(folder);
        if (made) return {};
        error = made.error();
    }
    // Another process may have made it in the meantime; what exists must be
    // a folder.
    if (error == EEXIST) {
        // A plain file under the name turns the error into ENOTDIR, which says more than "exists";
        // if the lookup fails, EEXIST is reported.
        if (auto info = platform::fileInfo(folder)) {
            if (info->isFolder) return {};
            error = ENOTDIR;
        }
    }
    return std::unexpected(fileError("mkdir", folder, error));
}

Status replaceFile(const fs::path& path, std::string_view bytes, platform::FileMode mode) {
    fs::path folder = folderOf(path);
    if (auto made = createFolders(folder); !made) return made;
    // Made in the destination's own folder, since a plain rename cannot cross file systems. Every
    // early return below destroys it, and until the rename the old file stays as it was.
    auto temporary = TemporaryFile::create(folder, ".write-");
    if (!temporary) return std::unexpected(temporary.error());
    // The mode is set before the rename, so the file never appears at the destination with the
    // 0600 it was created with.
    if (auto changed = temporary->file().setMode(mode); !changed)
        return std::unexpected(fileError("chmod", temporary->path(), changed.error()));
    if (auto written = temporary->file().writeAll(bytes); !written)
        return std::unexpected(fileError("write", temporary->path(), written.error()));
    if (auto closed = temporary->close(); !closed) return closed;
    return temporary->renameOver(path);
}

}  // namespace murmelo
