#include "core/leftovers.h"

#include <system_error>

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
