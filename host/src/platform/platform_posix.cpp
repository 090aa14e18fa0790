#include <cpuid.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <tuple>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace murmelo::platform {

std::optional<std::string> executablePath() {
    std::error_code error;
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error || path.empty()) return std::nullopt;
    return path.string();
}

std::string programFile(std::string_view name) { return std::string(name); }

std::filesystem::path runtimeInterpreter() { return std::filesystem::path("python") / "bin" / "python3"; }

Result<std::string> systemProgram(std::string_view name) { return "/usr/bin/" + std::string(name); }

bool childMayInherit(int) { return true; }

unsigned logicalProcessorCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? static_cast<unsigned>(count) : 1;
}

Result<std::string> ansiProgramPath(const std::filesystem::path& path) { return path.string(); }

namespace {

constexpr std::size_t hugePageSize = std::size_t{2} << 20;
// Linux 5.14 and later; older kernels refuse it with EINVAL.
constexpr int populateWrite = 23;  // MADV_POPULATE_WRITE

// A committed block at a 2 MiB boundary whose whole 2 MiB pages are asked to
// be huge pages, where the system gives them; the rest is in small pages, so
// no more than a small page is added. Nothing when the system has no memory
// to give.
std::optional<std::pair<char*, std::size_t>> hugePageBlock(std::size_t size) {
    static const auto smallPage = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    std::size_t length = (size + smallPage - 1) / smallPage * smallPage;
    std::size_t mappedLength = length + hugePageSize;
    void* memory = ::mmap(nullptr, mappedLength, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED) return std::nullopt;
    auto* mapped = static_cast<char*>(memory);
    auto address = reinterpret_cast<std::uintptr_t>(mapped);
    char* start = mapped + (hugePageSize - address % hugePageSize) % hugePageSize;
    if (start > mapped) ::munmap(mapped, static_cast<std::size_t>(start - mapped));
    if (char* tail = start + length; tail < mapped + mappedLength)
        ::munmap(tail, static_cast<std::size_t>(mapped + mappedLength - tail));
    ::madvise(start, size / hugePageSize * hugePageSize, MADV_HUGEPAGE);  // a hint: refused where they are off
    if (::madvise(start, length, populateWrite) != 0) {
        if (errno != EINVAL) {
            ::munmap(start, length);
            return std::nullopt;
        }
        for (std::size_t at = 0; at < length; at += smallPage) static_cast<volatile char*>(start)[at] = 0;
    }
    return std::pair{start, length};
}

}  // namespace

namespace system {

std::pair<char*, std::size_t> commitMemory(std::size_t size) {
    // A buffer of megabytes, such as a request body, is read through several
    // times: in huge pages it is committed in a fraction of the time, and the
    // passes over it miss the address translation cache far less.
    if (size >= hugePageSize) return hugePageBlock(size).value_or(std::pair<char*, std::size_t>{nullptr, 0});
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (memory == MAP_FAILED) return {nullptr, 0};
    return {static_cast<char*>(memory), size};
}

void releaseMemory(char* data, std::size_t length) { ::munmap(data, length); }

}  // namespace system

std::optional<CpuidRegisters> cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
#if defined(__x86_64__) || defined(__i386__)
    CpuidRegisters registers;
    __cpuid_count(leaf, subleaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
#else
    (void)leaf;
    (void)subleaf;
    return std::nullopt;
#endif
}

std::uint64_t extendedControlRegister0() {
#if defined(__x86_64__) || defined(__i386__)
    std::uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<std::uint64_t>(high) << 32 | low;
#else
    return 0;
#endif
}

std::filesystem::path temporaryFolder() {
    const char* dir = std::getenv("TMPDIR");
    if (dir && *dir) return dir;
    return "/tmp";
}

namespace {

// An absolute path from the environment, or nothing.
std::optional<std::filesystem::path> absoluteFromEnvironment(const char* name) {
    const char* value = std::getenv(name);
    if (!value || value[0] != '/') return std::nullopt;
    return std::filesystem::path(value);
}

}  // namespace

std::optional<std::filesystem::path> localDataFolder() {
    if (auto dataHome = absoluteFromEnvironment("XDG_DATA_HOME")) return dataHome;
    if (auto home = absoluteFromEnvironment("HOME")) return *home / ".local" / "share";
    return std::nullopt;
}

bool hasGraphicalSession() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* value = std::getenv(name);
        if (value && *value) return true;
    }
    return false;
}

std::optional<std::string> environmentValue(std::string_view name) {
    const char* value = std::getenv(std::string(name).c_str());
    if (!value) return std::nullopt;
    return std::string(value);
}

// Message boxes on Linux are shown by the installer itself (zenity).
bool showSystemMessageBox(std::string_view, std::string_view, unsigned) { return false; }

std::optional<std::string> system::ownErrorText(int) { return std::nullopt; }

namespace {

// One call of a system function that may be interrupted by a signal before it
// did anything; such a call is repeated.
template <class Call>
auto retryInterrupted(Call call) {
    while (true) {
        auto result = call();
        if (result >= 0 || errno != EINTR) return result;
    }
}

SystemStatus writeAllTo(int descriptor, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        ssize_t put = retryInterrupted([&] { return ::write(descriptor, data, size); });
        if (put < 0) return std::unexpected(errno);
        if (put == 0) return std::unexpected(EIO);
        data += put;
        size -= static_cast<std::size_t>(put);
    }
    return {};
}

FileInfo describe(const struct stat& info) {
    return FileInfo{S_ISREG(info.st_mode), S_ISDIR(info.st_mode), static_cast<std::int64_t>(info.st_size)};
}

SystemResult<File> openWith(const std::filesystem::path& path, int flags, FileMode mode = 0) {
    int descriptor = ::open(path.c_str(), flags | O_CLOEXEC, static_cast<mode_t>(mode));
    if (descriptor < 0) return std::unexpected(errno);
    return File(descriptor);
}

SystemStatus succeeded(int result) {
    if (result != 0) return std::unexpected(errno);
    return {};
}

}  // namespace

SystemResult<std::size_t> File::read(void* buffer, std::size_t size) {
    ssize_t got = retryInterrupted([&] { return ::read(handle_, buffer, size); });
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

bool File::waitReadable(std::chrono::milliseconds wait) const {
    pollfd entry{handle_, POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
    // A failed poll lets the next read tell what is wrong.
    return ready != 0;
}

SystemResult<std::size_t> File::readAt(void* buffer, std::size_t size, std::int64_t offset) {
    ssize_t got = retryInterrupted([&] { return ::pread(handle_, buffer, size, static_cast<off_t>(offset)); });
    if (got < 0) return std::unexpected(errno);
    return static_cast<std::size_t>(got);
}

SystemStatus File::writeAll(std::string_view bytes) { return writeAllTo(handle_, bytes); }

SystemStatus File::setMode(FileMode mode) { return succeeded(::fchmod(handle_, static_cast<mode_t>(mode))); }

SystemResult<FileInfo> File::info() const {
    struct stat info;
    if (::fstat(handle_, &info) != 0) return std::unexpected(errno);
    return describe(info);
}

SystemStatus File::close() {
    if (handle_ < 0) return {};
    // Linux never leaves the descriptor open after close, so an interrupted
    // close is not retried.
    return succeeded(::close(std::exchange(handle_, -1)));
}

SystemResult<File> openForReading(const std::filesystem::path& path) { return openWith(path, O_RDONLY); }

SystemResult<File> openNonBlockingForReading(const std::filesystem::path& path) {
    return openWith(path, O_RDONLY | O_NONBLOCK);
}

SystemResult<File> createExclusive(const std::filesystem::path& path, FileMode mode) {
    return openWith(path, O_WRONLY | O_CREAT | O_EXCL, mode);
}

SystemResult<FileInfo> fileInfo(const std::filesystem::path& path) {
    struct stat info;
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(errno);
    return describe(info);
}

SystemStatus makeFolder(const std::filesystem::path& path) { return succeeded(::mkdir(path.c_str(), 0700)); }

SystemStatus renameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return succeeded(::rename(from.c_str(), to.c_str()));
}

namespace {

// "Rename unless the name is taken" for file systems that lack the flag for it
// (NFS, CIFS and some FUSE file systems answer EINVAL, old kernels ENOSYS).
// Each form claims the name with one call that fails when anything has it,
// which those file systems also do in one step, so two processes racing here
// cannot both win and nothing is ever replaced that held anything:
// - a file: link() makes the second name only where none is; the first goes after.
// - a folder, which cannot be linked: mkdir() claims the name with an empty
//   folder, and rename() then replaces that claim, as it may replace an empty
//   folder. Between the two a reader sees an empty folder, as it would see no
//   folder; should another process put something into the claim, the rename
//   fails (ENOTEMPTY) and the claim stays theirs. On any failure the claim goes
//   again with rmdir(), which removes it only while it is still empty.
SystemStatus renameUnlessTaken(const std::filesystem::path& from, const std::filesystem::path& to) {
    struct stat info;
    if (::lstat(from.c_str(), &info) != 0) return std::unexpected(errno);
    if (!S_ISDIR(info.st_mode)) {
        if (::link(from.c_str(), to.c_str()) != 0) return std::unexpected(errno);
        (void)::unlink(from.c_str());
        return {};
    }
    if (::mkdir(to.c_str(), 0700) != 0) return std::unexpected(errno);
    if (::rename(from.c_str(), to.c_str()) == 0) return {};
    int error = errno;
    (void)::rmdir(to.c_str());
    return std::unexpected(error);
}

}  // namespace

SystemStatus renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    if (errno != EINVAL && errno != ENOSYS) return std::unexpected(errno);
    return renameUnlessTaken(from, to);
}

SystemStatus removeFile(const std::filesystem::path& path) { return succeeded(::unlink(path.c_str())); }

bool ownedByUser(const std::filesystem::path& path) {
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0) return false;
    return !S_ISLNK(info.st_mode) && info.st_uid == ::geteuid();
}

SystemStatus touch(const std::filesystem::path& path) {
    return succeeded(::utimensat(AT_FDCWD, path.c_str(), nullptr, 0));
}

// Locks that end with their process: flock on the open lock file.
namespace {

// True when the path still names the open file. A process that found the
// file free may have removed it meanwhile, and a hold on a removed file
// guards nothing.
bool stillNamed(int descriptor, const std::filesystem::path& path) {
    struct stat open, named;
    return ::fstat(descriptor, &open) == 0 && ::lstat(path.c_str(), &named) == 0 && open.st_dev == named.st_dev &&
           open.st_ino == named.st_ino;
}

}  // namespace

void HeldLock::removeAndRelease() {
    if (!file_.isOpen()) return;
    (void)::unlink(path_.c_str());
    (void)file_.close();
}

SystemResult<HeldLock> createHeldLock(const std::filesystem::path& path) {
    int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return std::unexpected(errno);
    File file(descriptor);
    // Between the create and the hold, another process tidying up may have
    // found the new file free and taken it, or removed it: the name is taken.
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        if (error == EWOULDBLOCK) return std::unexpected(EEXIST);
        // No hold to be had here (a file system without locks): a fresh name
        // would fail alike, and the file made for it must not stay behind.
        if (stillNamed(descriptor, path)) (void)::unlink(path.c_str());
        return std::unexpected(error);
    }
    if (!stillNamed(descriptor, path)) return std::unexpected(EEXIST);
    return HeldLock(std::move(file), path);
}

SystemResult<HeldLock> takeFreeLock(const std::filesystem::path& path) {
    // Without following a link, and without waiting on a pipe under the name.
    // Open for writing: NFS holds a file for flock only when it is (it
    // answers EBADF otherwise), and the holder removes the file anyway.
    int descriptor = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (descriptor < 0) return std::unexpected(errno);
    File file(descriptor);
    struct stat info;
    if (::fstat(descriptor, &info) != 0) return std::unexpected(errno);
    if (!S_ISREG(info.st_mode)) return std::unexpected(EINVAL);
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0)
        return std::unexpected(errno == EWOULDBLOCK ? lockHeldElsewhere : errno);
    if (!stillNamed(descriptor, path)) return std::unexpected(ENOENT);
    return HeldLock(std::move(file), path);
}

std::optional<std::uint64_t> system::randomBytes() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == sizeof value) return value;
    return std::nullopt;
}

std::uint64_t system::processId() { return static_cast<std::uint64_t>(::getpid()); }

SystemResult<Pipe> makePipe() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) return std::unexpected(errno);
    return Pipe{File(ends[0]), File(ends[1])};
}

std::size_t readStandardInput(void* buffer, std::size_t size) {
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        ssize_t got = retryInterrupted([&] { return ::read(STDIN_FILENO, bytes + done, size - done); });
        if (got <= 0) break;
        done += static_cast<std::size_t>(got);
    }
    return done;
}

void discardStandardInput(std::uint64_t size, std::chrono::milliseconds timeLimit) {
    using Clock = std::chrono::steady_clock;
    auto deadline = Clock::now() + timeLimit;
    static char sink[65536];
    while (size > 0) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return;
        pollfd entry{STDIN_FILENO, POLLIN, 0};
        int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) return;
        ssize_t got = retryInterrupted(
            [&] { return ::read(STDIN_FILENO, sink, static_cast<std::size_t>(std::min<std::uint64_t>(size, sizeof sink))); });
        if (got <= 0) return;
        size -= static_cast<std::uint64_t>(got);
    }
}

Wakeup::Wakeup() : descriptor_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Wakeup::~Wakeup() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

void Wakeup::raise() {
    if (descriptor_ < 0) return;
    // The counter is never read, so it stays readable: every later wait ends
    // at once too.
    std::uint64_t one = 1;
    (void)retryInterrupted([&] { return ::write(descriptor_, &one, sizeof one); });
}

bool standardInputClosed(std::chrono::milliseconds wait, const Wakeup& wakeup) {
    // No event is asked for: a pipe reports POLLHUP once every writer has
    // gone, whether or not bytes are still waiting, and a socket POLLRDHUP.
    // (A regular file reports neither, so only the time or the wakeup ends
    // the wait.) Poll skips a negative descriptor.
    pollfd entries[2] = {{STDIN_FILENO, POLLRDHUP, 0}, {wakeup.descriptor_, POLLIN, 0}};
    int ready = ::poll(entries, 2, static_cast<int>(wait.count()));
    return ready > 0 && (entries[0].revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

void writeStandardOutput(std::string_view bytes) { (void)writeAllTo(STDOUT_FILENO, bytes); }

void writeStandardError(std::string_view bytes) { (void)writeAllTo(STDERR_FILENO, bytes); }

void ignoreBrokenPipes() { ::signal(SIGPIPE, SIG_IGN); }

namespace {

sigset_t terminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    return set;
}

int lastTerminationSignal = SIGTERM;

}  // namespace

void interceptTerminationRequests(void (*onRequest)()) {
    // Blocked here, before any other thread exists, so every later thread
    // inherits the mask and only the watcher below ever takes the signals.
    sigset_t set = terminationSignals();
    ::pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::thread([set, onRequest] {
        while (true) {
            int signal = 0;
            if (::sigwait(&set, &signal) != 0) continue;
            lastTerminationSignal = signal;
            onRequest();
        }
    }).detach();
}

void endAsRequested() {
    int signal = lastTerminationSignal;
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

Result<std::vector<std::filesystem::path>> browserHostFolders() {
    // The XDG rule: XDG_CONFIG_HOME when it is an absolute path, else
    // .config in the home folder.
    std::filesystem::path config;
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    const char* home = std::getenv("HOME");
    if (configHome && configHome[0] == '/')
        config = configHome;
    else if (home && home[0] == '/')
        config = std::filesystem::path(home) / ".config";
    else
        return fail(noConfigurationFolder);
    return std::vector<std::filesystem::path>{config / "google-chrome" / "NativeMessagingHosts",
                                              config / "chromium" / "NativeMessagingHosts"};
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)), pidfd_(std::exchange(other.pidfd_, -1)), ownGroup_(other.ownGroup_),
      group_(std::exchange(other.group_, -1)), endGrace_(other.endGrace_), status_(other.status_),
      reaped_(other.reaped_) {}

Child& Child::operator=(Child&& other) noexcept {
    std::swap(pid_, other.pid_);
    std::swap(pidfd_, other.pidfd_);
    std::swap(ownGroup_, other.ownGroup_);
    std::swap(group_, other.group_);
    std::swap(endGrace_, other.endGrace_);
    std::swap(status_, other.status_);
    std::swap(reaped_, other.reaped_);
    return *this;
}

void Child::killDescendants() {
    // The group keeps its number while any member lives, so the number
    // cannot have passed to an unrelated group.
    if (group_ > 0) ::kill(-group_, SIGKILL);
}

Child::~Child() {
    // A child that was never waited for is not left running or as a zombie.
    if (pid_ > 0) {
        kill();
        ::waitpid(pid_, nullptr, 0);
    }
    if (pidfd_ >= 0) ::close(pidfd_);
}

namespace {

Status describeStatus(int status) {
    if (WIFEXITED(status)) {
        int code = WEXITSTATUS(status);
        if (code == 0) return {};
        return fail("exit status " + std::to_string(code));
    }
    if (WIFSIGNALED(status)) {
        int signal = WTERMSIG(status);
        if (signal == SIGKILL) return fail("signal: killed");
        const char* name = ::sigabbrev_np(signal);
        return fail(std::string("signal: ") + (name ? name : std::to_string(signal)));
    }
    return fail("exit status unknown");
}

// Waits until the pidfd is readable (the child exited) or the time is up.
bool waitReadable(int fd, int milliseconds) {
    pollfd entry{fd, POLLIN, 0};
    while (true) {
        int ready = ::poll(&entry, 1, milliseconds);
        if (ready >= 0) return ready > 0;
        if (errno != EINTR) return true;  // let waitpid tell what happened
    }
}

}  // namespace

void Child::kill() {
    if (ownGroup_) ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
}

bool Child::running() const { return pid_ > 0; }

bool Child::endedWithin(std::chrono::milliseconds grace) {
    ::kill(pid_, SIGTERM);
    auto deadline = std::chrono::steady_clock::now() + grace;
    while (std::chrono::steady_clock::now() < deadline) {
        if (pidfd_ >= 0) {
            if (waitReadable(pidfd_, 20)) return true;
            continue;
        }
        pid_t done = ::waitpid(pid_, &status_, WNOHANG);
        if (done == pid_) {
            reaped_ = true;
            return true;
        }
        ::usleep(20000);
    }
    return false;
}

bool Child::endForContext() {
    if (endGrace_.count() > 0 && endedWithin(endGrace_)) return false;
    kill();
    return true;
}

bool Child::exitedWithin(std::chrono::milliseconds slice) {
    auto milliseconds = static_cast<int>(slice.count());
    if (pidfd_ >= 0) return waitReadable(pidfd_, milliseconds);
    // No process descriptor on this kernel: look, then sleep a slice.
    pid_t done = ::waitpid(pid_, &status_, WNOHANG);
    if (done == pid_ || (done < 0 && errno != EINTR)) {
        reaped_ = done == pid_;
        return true;
    }
    ::usleep(static_cast<useconds_t>(milliseconds) * 1000);
    return false;
}

Status Child::collectExit(bool killed) {
    if (!reaped_) {
        while (::waitpid(pid_, &status_, 0) < 0) {
            if (errno != EINTR) {
                int error = errno;
                pid_ = -1;
                return fail(errorText(error));
            }
        }
    }
    pid_ = -1;
    if (killed && WIFSIGNALED(status_)) return fail("signal: killed");
    return describeStatus(status_);
}

Result<Child> start(const ChildSpec& spec) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(spec.program.c_str()));
    for (const auto& argument : spec.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    int nullDevice = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (nullDevice < 0) return fail(errorText(errno));
    // The child reports a failed exec, or streams it could not set up, through
    // this pipe; a successful exec closes it unwritten.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        int error = errno;
        ::close(nullDevice);
        return fail(errorText(error));
    }
    int streams[3] = {spec.input, spec.output, spec.error};
    for (int& fd : streams)
        if (fd < 0) fd = nullDevice;

    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid < 0) {
        int error = errno;
        ::close(nullDevice);
        ::close(report[0]);
        ::close(report[1]);
        return fail(spec.program + ": " + errorText(error));
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here to exec.
        auto giveUp = [&report] {
            int error = errno;
            (void)!::write(report[1], &error, sizeof error);
            ::_exit(127);
        };
        // The streams are moved above 2 first so that one dup2 cannot clobber
        // another's source. A child whose streams are not all in place does
        // not run: it would write into the host's own output, which in the
        // serve role is the channel to the browser.
        int moved[3];
        for (int i = 0; i < 3; ++i)
            if ((moved[i] = ::fcntl(streams[i], F_DUPFD_CLOEXEC, 3)) < 0) giveUp();
        for (int i = 0; i < 3; ++i)
            if (::dup2(moved[i], i) < 0) giveUp();
        // The group is made here, before the exec that start waits for, so a
        // kill that follows start always reaches the whole group.
        if (spec.ownGroup) ::setpgid(0, 0);
        // The child dies with the host. A host that ended before the request
        // took effect has already handed the child to another parent. (The
        // signal follows the thread that forked, so children are started
        // from the main thread only.)
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) ::_exit(127);
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGPIPE, SIG_DFL);
        if (spec.lowPriority) {
            ::setpriority(PRIO_PROCESS, 0, 10);
            // As batch work, the child's threads do not preempt others when
            // woken: that spares the browser, and saves FFmpeg many needless
            // switches as it hands each packet and frame from one of its
            // threads to the next.
            sched_param none{};
            ::sched_setscheduler(0, SCHED_BATCH, &none);
        }
        ::execv(spec.program.c_str(), argv.data());
        giveUp();
    }
    ::close(report[1]);
    ::close(nullDevice);
    int childError = 0;
    ssize_t got;
    do got = ::read(report[0], &childError, sizeof childError);
    while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == sizeof childError) {
        ::waitpid(pid, nullptr, 0);
        return fail("fork/exec " + spec.program + ": " + errorText(childError));
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return Child(pid, pidfd, spec.ownGroup, spec.endGrace);
}

}  // namespace murmelo::platform
