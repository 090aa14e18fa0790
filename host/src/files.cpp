/*
 * Provides temporary files that disappear unless they are renamed over a destination. The create
 * call returns a newly made, open file; its user writes and closes it, then renames it. The
 * ownership flag follows the file through moves and decides whether the destructor removes it.
 */
#include "files.h"

#include <cerrno>
#include <utility>

namespace murmelo {

namespace fs = std::filesystem;

Error fileError(std::string_view operation, const fs::path& path, platform::ErrorNumber error) {
    return Error{std::string(operation) + " " + path.string() + ": " + platform::errorText(error)};
}

Result<TemporaryFile> TemporaryFile::create(const fs::path& folder, std::string_view prefix) {
    // A bounded number of tries: a clash needs another process to have
    // drawn the same 64-bit number, so more than one try is already rare.
    constexpr int tries = 10000;
    fs::path path;
    // Starts as EEXIST so that the loop is entered; any other error ends the tries at once.
    platform::ErrorNumber error = EEXIST;
    for (int attempt = 0; attempt < tries && error == EEXIST; ++attempt) {
        path = folder / (std::string(prefix) + std::to_string(platform::randomNumber()));
        auto file = platform::createExclusive(path, 0600);
        if (file) return TemporaryFile(std::move(path), std::move(*file));
        error = file.error();
    }
    return std::unexpected(fileError("open", path, error));
}

// The source gives up ownership, so its destructor does not remove the file the new object now
// holds.
TemporaryFile::TemporaryFile(TemporaryFile&& other) noexcept
    : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}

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
    // Not reached after a failed rename, so the destructor still removes the file then.
    owned_ = false;
    return {};
}

}  // namespace murmelo
