// Temporary entries held by a lock that ends with its process: a live
// owner's entry is never taken for a leftover, and a killed owner's is known
// as one at once.
#include "core/leftovers.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/files.h"
#include "platform/platform.h"
#include "test_support.h"

namespace murmelo {
namespace {

// Another process that holds the lock: forked while this one holds it, which
// then lets its own copy go. Killed with SIGKILL, as a closed terminal or an
// impatient user ends an installer.
class OtherHolder {
public:
    explicit OtherHolder(platform::HeldLock lock) {
        pid_ = ::fork();
        if (pid_ == 0) {
            while (true) ::pause();
        }
        // This process's copy of the open file goes; the child's holds on.
        lock = platform::HeldLock();
    }
    ~OtherHolder() { kill(); }
    void kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

private:
    pid_t pid_ = -1;
};

unsigned permissions(const fs::path& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

bool present(const fs::path& path) {
    std::error_code ignored;
    return fs::exists(fs::symlink_status(path, ignored));
}

// The file systems this machine has no copy of. The test runs again in a
// child of this test program whose flock fails as the named file system's
// does (flock_fault.cpp, loaded with LD_PRELOAD: "nfs" or "nolck"), and
// passes when that child passes. True in the child, where the checks run.
bool inChildWithFlockFault(std::string_view mode) {
    const char* current = std::getenv("MURMELO_FLOCK_FAULT");
    if (current && current == mode) {
        // The fault is in place: an exclusive hold of a file open only for
        // reading fails as it says.
        TempDir root;
        writeFile(root.path() / "probe", "");
        int descriptor = ::open((root.path() / "probe").c_str(), O_RDONLY | O_CLOEXEC);
        int held = ::flock(descriptor, LOCK_EX | LOCK_NB), error = errno;
        EXPECT_EQ(held, -1);
        EXPECT_EQ(error, mode == "nfs" ? EBADF : ENOLCK);
        ::close(descriptor);
        return true;
    }
    const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(test->test_suite_name()) + "." + test->name();
    auto result = runProgram(fs::read_symlink("/proc/self/exe").string(), {"--gtest_filter=" + name}, "",
                             {"LD_PRELOAD=" FLOCK_FAULT_LIBRARY, "MURMELO_FLOCK_FAULT=" + std::string(mode)});
    EXPECT_EQ(result.exitCode, 0) << result.output << result.error;
    EXPECT_NE(result.output.find("[  PASSED  ] 1 test."), std::string::npos) << result.output;
    return false;
}

void checkFreeOnlyOnceItsHolderHasEnded() {
    TempDir root;
    fs::path lockFile = root.path() / "entry.lock";
    auto lock = platform::createHeldLock(lockFile);
    ASSERT_TRUE(lock);
    EXPECT_EQ(permissions(lockFile), 0600u);
    // The name is taken, whoever holds it.
    ASSERT_FALSE(platform::createHeldLock(lockFile));
    EXPECT_EQ(platform::createHeldLock(lockFile).error(), EEXIST);

    OtherHolder holder(std::move(*lock));
    auto taken = platform::takeFreeLock(lockFile);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), platform::lockHeldElsewhere);

    holder.kill();
    taken = platform::takeFreeLock(lockFile);
    ASSERT_TRUE(taken) << platform::errorText(taken.error());
    // Now this process holds it.
    EXPECT_EQ(platform::takeFreeLock(lockFile).error(), platform::lockHeldElsewhere);
    taken->removeAndRelease();
    EXPECT_FALSE(present(lockFile));
    EXPECT_EQ(platform::takeFreeLock(lockFile).error(), ENOENT);
}

TEST(HeldLock, IsFreeOnlyOnceItsHolderHasEnded) { checkFreeOnlyOnceItsHolderHasEnded(); }

TEST(HeldLock, ALinkOrAPipeUnderTheNameIsNoLock) {
    TempDir root;
    writeFile(root.path() / "target", "x");
    fs::create_symlink(root.path() / "target", root.path() / "link.lock");
    ASSERT_EQ(::mkfifo((root.path() / "pipe.lock").c_str(), 0600), 0);
    for (const char* name : {"link.lock", "pipe.lock"}) {
        auto taken = platform::takeFreeLock(root.path() / name);
        ASSERT_FALSE(taken) << name;
        EXPECT_NE(taken.error(), ENOENT) << name;
    }
}

TEST(WorkFolder, AHeldFolderKeepsItsLockUntilItIsGone) {
    TempDir root;
    fs::path folder, renamed = root.path() / "moved";
    {
        auto work = WorkFolder::createHeld(root.path(), ".setup-");
        ASSERT_TRUE(work);
        folder = work->path();
        EXPECT_EQ(permissions(folder), 0700u);
        EXPECT_EQ(platform::takeFreeLock(lockFileOf(folder)).error(), platform::lockHeldElsewhere);
        ASSERT_TRUE(platform::renameNoReplace(folder, renamed));
        work->release();
        // Moved away, but still ours until we are done.
        EXPECT_EQ(platform::takeFreeLock(lockFileOf(folder)).error(), platform::lockHeldElsewhere);
    }
    EXPECT_TRUE(fs::is_directory(renamed));
    EXPECT_FALSE(present(lockFileOf(folder)));
    {
        auto reserved = WorkFolder::reserveHeld(root.path(), ".setup-");
        ASSERT_TRUE(reserved);
        folder = reserved->path();
        EXPECT_FALSE(present(folder));
        EXPECT_EQ(platform::takeFreeLock(lockFileOf(folder)).error(), platform::lockHeldElsewhere);
        ASSERT_TRUE(platform::renameNoReplace(renamed, folder));
    }
    EXPECT_FALSE(present(folder));
    EXPECT_FALSE(present(lockFileOf(folder)));
}

// How an entry with the prefix is left in the folder, and whether tidying up
// at once removes it.
struct Case {
    const char* name;
    bool removed;
};

void checkRemoveAbandonedTakesWhatNoLiveProcessHolds() {
    TempDir root;
    const auto longAgo = fs::file_time_type::clock::now() - std::chrono::hours(1);
    fs::path outside = root.path() / "outside";
    fs::create_directory(outside);
    writeFile(outside / "keep", "the user's");
    fs::path folder = root.path() / "install";
    fs::create_directory(folder);
    auto make = [&](const std::string& name) {
        fs::create_directory(folder / name);
        writeFile(folder / name / "payload", "x");
        return folder / name;
    };

    // A killed owner's folder, its lock free: goes at once, however new.
    auto killed = platform::createHeldLock(folder / ".setup-killed.lock");
    ASSERT_TRUE(killed);
    make(".setup-killed");
    OtherHolder killedOwner(std::move(*killed));
    killedOwner.kill();
    // A live owner's, however old.
    auto live = platform::createHeldLock(folder / ".setup-live.lock");
    ASSERT_TRUE(live);
    fs::last_write_time(make(".setup-live"), longAgo);
    OtherHolder liveOwner(std::move(*live));
    // A live owner that has its lock and not yet its folder.
    auto early = platform::createHeldLock(folder / ".setup-early.lock");
    ASSERT_TRUE(early);
    OtherHolder earlyOwner(std::move(*early));
    // A killed owner's lock whose folder it had removed already.
    { ASSERT_TRUE(platform::createHeldLock(folder / ".setup-late.lock")); }
    // Without a lock file, as an older build made them: by their age.
    make(".setup-unlocked-new");
    fs::last_write_time(make(".setup-unlocked-old"), longAgo);
    // A link under a leftover's name, its lock free: neither it nor what it
    // leads to is touched.
    fs::create_directory_symlink(outside, folder / ".setup-link");
    { ASSERT_TRUE(platform::createHeldLock(folder / ".setup-link.lock")); }
    // Another name altogether.
    fs::create_directory(folder / "bin");

    removeAbandoned(folder, ".setup-", std::chrono::minutes(15));

    const std::vector<Case> cases = {
        {".setup-killed", true},         {".setup-killed.lock", true},   {".setup-live", false},
        {".setup-live.lock", false},     {".setup-early.lock", false},   {".setup-late.lock", true},
        {".setup-unlocked-new", false},  {".setup-unlocked-old", true},  {".setup-link", false},
        {".setup-link.lock", false},     {"bin", false},
    };
    for (const auto& entry : cases) EXPECT_EQ(!present(folder / entry.name), entry.removed) << entry.name;
    EXPECT_TRUE(fs::exists(outside / "keep"));
}

TEST(RemoveAbandoned, TakesWhatNoLiveProcessHoldsAndNothingElse) { checkRemoveAbandonedTakesWhatNoLiveProcessHolds(); }

// On NFS a home folder's killed runs' leftovers go as they do here.
TEST(HeldLock, OnNfsAKilledOwnersLockIsFreeAndItsEntryGoes) {
    if (!inChildWithFlockFault("nfs")) return;
    checkFreeOnlyOnceItsHolderHasEnded();
    checkRemoveAbandonedTakesWhatNoLiveProcessHolds();
}

// Where nothing can be held, making a held entry fails at once with the
// system's own words, and leaves no lock file behind.
TEST(HeldLock, WithoutLocksNothingIsMadeAndTheFailureIsNamed) {
    if (!inChildWithFlockFault("nolck")) return;
    TempDir root;
    auto lock = platform::createHeldLock(root.path() / "entry.lock");
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error(), ENOLCK);
    EXPECT_TRUE(fs::is_empty(root.path()));

    struct Making {
        const char* name;
        Result<WorkFolder> (*make)(const fs::path&, const std::string&);
    };
    for (auto making : {Making{"createHeld", WorkFolder::createHeld}, Making{"reserveHeld", WorkFolder::reserveHeld}}) {
        auto work = making.make(root.path(), ".setup-");
        ASSERT_FALSE(work) << making.name;
        const std::string& text = work.error().text;
        EXPECT_TRUE(text.starts_with("open " + (root.path() / ".setup-").string())) << text;
        EXPECT_TRUE(text.ends_with(".lock: " + platform::errorText(ENOLCK))) << text;
        EXPECT_TRUE(fs::is_empty(root.path())) << making.name;
    }

    // A lock file that is there cannot be taken either, and stays.
    writeFile(root.path() / "left.lock", "");
    auto taken = platform::takeFreeLock(root.path() / "left.lock");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), ENOLCK);
    EXPECT_TRUE(present(root.path() / "left.lock"));
}

}  // namespace
}  // namespace murmelo
