#pragma once

// What a host that was killed could not remove, the next one does: the
// private folders of recognitions and assessments, the partial files of
// downloads and the folders in which setup builds the private runtime. An
// entry counts as left behind once no live process holds its lock file, or,
// for an entry that has none, once it is older than the longest time its
// operation may leave it unchanged, so a live one of a concurrent process
// is never touched.

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string_view>
#include <thread>

namespace murmelo {

// How often a long operation refreshes the time of its temporary entry, and
// how long an entry may stay unchanged before it counts as left behind. The
// margin covers a machine so busy that the refresh comes late.
inline constexpr std::chrono::seconds freshnessInterval{60};
inline constexpr std::chrono::seconds abandonedAfter{600};

// Removes, with everything in them, the entries of the folder whose names
// begin with the prefix, that belong to the user and that were last changed
// longer ago than olderThan. Failures are ignored: this only tidies up.
void removeLeftovers(const std::filesystem::path& folder, std::string_view prefix, std::chrono::seconds olderThan);

// The same for entries that their owners hold by a lock file
// (WorkFolder::createHeld): an entry whose lock file no live process holds
// is removed at once, with its lock file, and one that a live process holds
// is left alone, however old. An entry without a lock file (a build that
// held none made it) goes only once older than lockless. A lock file whose
// entry is gone goes when it is free.
void removeAbandoned(const std::filesystem::path& folder, std::string_view prefix, std::chrono::seconds lockless);

// While it lives, sets the entry's modification time to now once every
// freshnessInterval, so that removeLeftovers with abandonedAfter never takes
// it for a killed process's leftover however long the operation runs: a
// download that waits on a slow server, a package installer that writes deep
// inside a folder without changing the folder itself.
class KeepFresh {
public:
    explicit KeepFresh(std::filesystem::path entry);
    ~KeepFresh();
    KeepFresh(const KeepFresh&) = delete;
    KeepFresh& operator=(const KeepFresh&) = delete;

private:
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread refresher_;
};

}  // namespace murmelo
