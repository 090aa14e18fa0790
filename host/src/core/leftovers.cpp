#include "core/leftovers.h"

#include <cerrno>
#include <system_error>
#include <vector>

#include "core/files.h"
#include "platform/platform.h"

namespace murmelo {

void removeLeftovers(const std::filesystem::path& folder, std::string_view prefix, std::chrono::seconds olderThan) {
    auto cutoff = std::filesystem::file_time_type::clock::now() - olderThan;
    std::error_code error;
    std::filesystem::directory_iterator listing(folder, error), end;
    for (; !error && listing != end; listing.increment(error)) {
        const auto& path = listing->path();
        if (!path.filename().string().starts_with(prefix)) continue;
        // Never a link, and never another user's entry in a shared folder.
        if (!platform::ownedByUser(path)) continue;
        std::error_code timeError;
        auto modified = std::filesystem::last_write_time(path, timeError);
        if (timeError || modified > cutoff) continue;
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

void removeAbandoned(const std::filesystem::path& folder, std::string_view prefix, std::chrono::seconds lockless) {
    namespace fs = std::filesystem;
    constexpr std::string_view lockSuffix = ".lock";
    auto cutoff = fs::file_time_type::clock::now() - lockless;
    // Listed first: the removals below change the folder.
    std::vector<fs::path> entries;
    std::error_code error;
    fs::directory_iterator listing(folder, error), end;
    for (; !error && listing != end; listing.increment(error))
        if (listing->path().filename().string().starts_with(prefix)) entries.push_back(listing->path());
    for (const auto& path : entries) {
        // Never a link, and never another user's entry in a shared folder.
        if (!platform::ownedByUser(path)) continue;
        std::string name = path.filename().string();
        if (name.ends_with(lockSuffix)) {
            fs::path entry = path.parent_path() / name.substr(0, name.size() - lockSuffix.size());
            // One whose entry is there goes with the entry. One without: its
            // owner was killed after removing the entry, or is about to make
            // it, and then holds it.
            std::error_code ignored;
            if (fs::exists(fs::symlink_status(entry, ignored))) continue;
            if (auto lock = platform::takeFreeLock(path)) lock->removeAndRelease();
            continue;
        }
        auto lock = platform::takeFreeLock(lockFileOf(path));
        if (lock) {
            std::error_code removeError;
            fs::remove_all(path, removeError);
            if (!removeError) lock->removeAndRelease();
            continue;
        }
        // Held by a live process, or not a lock file of ours.
        if (lock.error() != ENOENT) continue;
        std::error_code timeError;
        auto modified = fs::last_write_time(path, timeError);
        if (timeError || modified > cutoff) continue;
        std::error_code ignored;
        fs::remove_all(path, ignored);
    }
}

KeepFresh::KeepFresh(std::filesystem::path entry)
    : refresher_([this, entry = std::move(entry)] {
          std::unique_lock lock(mutex_);
          while (!wake_.wait_for(lock, freshnessInterval, [this] { return stop_; })) (void)platform::touch(entry);
      }) {}

KeepFresh::~KeepFresh() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_one();
    refresher_.join();
}

}  // namespace murmelo
