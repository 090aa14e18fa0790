#pragma once

// Temporary files and folders that belong to one operation, and whole files
// read and written in one call. Failures name what was tried on which path,
// in the platform's words ("open /some/path: permission denied").

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "platform/platform.h"

namespace murmelo {

// A path from UTF-8 text. Windows keeps paths in UTF-16, and the standard
// library reads a plain narrow string there in the system's ANSI code page,
// which garbles every name that is not ASCII (a user folder "Jörg"); text
// that the host holds as UTF-8 therefore becomes a path through this.
std::filesystem::path utf8Path(std::string_view text);

// The folder a path lies in: everything before its last separator. A bare
// name lies in the current folder ("."), and the root ("/", or a drive's
// "C:\\") is its own folder.
std::filesystem::path folderOf(const std::filesystem::path& path);

// The failure of a file operation: the operation, the path and the platform's
// words, so that a line printed by setup names the file at fault.
Error fileError(std::string_view operation, const std::filesystem::path& path, platform::ErrorNumber error);

// A file made for one operation under a fresh random name in the folder of
// its destination. On every way out it is closed and then removed, unless it
// became the destination by rename.
class TemporaryFile {
public:
    // The name is the prefix and a random decimal number; the file is new,
    // with mode 0600.
    static Result<TemporaryFile> create(const std::filesystem::path& folder, std::string_view prefix);

    TemporaryFile(TemporaryFile&& other) noexcept;
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;
    ~TemporaryFile();

    platform::File& file() { return file_; }
    const std::filesystem::path& path() const { return path_; }

    Status close();

    // Replaces the destination with this file. Once renamed, the file is the
    // destination and no longer ours to remove.
    Status renameOver(const std::filesystem::path& destination);

private:
    TemporaryFile(std::filesystem::path path, platform::File file) : path_(std::move(path)), file_(std::move(file)) {}

    std::filesystem::path path_;
    platform::File file_;
    bool owned_ = true;
};

// The lock file that marks a temporary entry as its live owner's: the
// entry's name followed by ".lock", beside it.
std::filesystem::path lockFileOf(const std::filesystem::path& entry);

// A private working folder (mode 0700), removed with everything in it on
// every way out.
class WorkFolder {
public:
    // The name is the prefix and a random decimal number.
    static Result<WorkFolder> create(const std::filesystem::path& parent, const std::string& prefix);
    // The same, with its lock file (lockFileOf) made first and held for as
    // long as the folder is ours, so that a process tidying the parent
    // (removeAbandoned) leaves it alone while this one lives, and removes it
    // at once should this one be killed. The lock file goes last, after the
    // folder, so a folder is never seen without it while it is ours.
    static Result<WorkFolder> createHeld(const std::filesystem::path& parent, const std::string& prefix);
    // Only the held lock, for a name that something is about to be renamed
    // to; the folder itself is not made.
    static Result<WorkFolder> reserveHeld(const std::filesystem::path& parent, const std::string& prefix);

    WorkFolder(WorkFolder&& other) noexcept
        : path_(std::exchange(other.path_, {})), lock_(std::move(other.lock_)) {}
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    ~WorkFolder();

    const std::filesystem::path& path() const { return path_; }

    // The folder went elsewhere by rename and is no longer ours to remove.
    void release() { path_.clear(); }

private:
    explicit WorkFolder(std::filesystem::path path, platform::HeldLock lock = {})
        : path_(std::move(path)), lock_(std::move(lock)) {}
    static Result<WorkFolder> makeHeld(const std::filesystem::path& parent, const std::string& prefix,
                                       bool makeFolder);
    std::filesystem::path path_;
    platform::HeldLock lock_;
};

// Writes the bytes into a new file (mode 0600) that must not exist yet. Meant
// for a private folder: a failure leaves what was written for the folder's
// owner to remove.
Status writePrivateFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// The whole content of a regular file; anything else under the name fails.
Result<std::string> readWholeFile(const std::filesystem::path& path);

// Replaces the file at the path with the bytes, with the given permission
// mode, creating its folder chain (mode 0700) first.
Status replaceFile(const std::filesystem::path& path, std::string_view bytes,
                   platform::FileMode mode);

// Creates the folder and any missing parents, each with mode 0700. A folder
// that exists already is fine.
Status createFolders(const std::filesystem::path& folder);

}  // namespace murmelo
