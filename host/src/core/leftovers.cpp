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

}  // namespace murmelo
