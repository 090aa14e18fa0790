#pragma once

// The host's only door to the operating system: files, standard streams,
// pipes, processes and the processor. One implementation file per platform.

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace murmelo::platform {

// The running executable's full path, or nothing when the system cannot tell.
std::optional<std::string> executablePath();

// The file name of a program of this platform: the name itself, or the name
// with ".exe" on Windows.
std::string programFile(std::string_view name);

// The private runtime's interpreter, relative to the runtime's folder.
std::filesystem::path runtimeInterpreter();

// Where the private runtime's CPython comes from. On Windows no system Python
// can be relied on, so it is a downloaded archive of a standalone CPython,
// unpacked with the system's tar; on POSIX systems it is a virtual
// environment of the system's own Python.
inline constexpr bool runtimeFromArchive =
#if defined(_WIN32)
    true;
#else
    false;
#endif

// How the browsers find a native-messaging host. Chrome on Windows reads a
// per-user registry value that names the manifest, written with the system's
// reg.exe; on POSIX systems each browser reads manifests from folders of its
// own (browserHostFolders).
inline constexpr bool hostsRegisteredInRegistry = runtimeFromArchive;

// The full path of a program that comes with the system, by its name without
// ".exe": "<SystemRoot>\System32\<name>.exe" on Windows, "/usr/bin/<name>" on
// POSIX systems. Fails when the environment does not name the system's folder
// as a full path, so that no relative name lets the current folder choose
// the program.
Result<std::string> systemProgram(std::string_view name);

// The path in a form that a program which takes its arguments and opens its
// files in the system's ANSI code page (the recogniser, the system's tar.exe)
// can use, for a user folder named in letters that code page lacks. On
// Windows: the path itself when the code page can spell it, else its short
// (8.3) form, whose names the file system gives in letters every code page
// has; a path that does not exist yet keeps its own last name after its
// folder's short form. Fails, naming the cause, when neither can be spelled
// (the volume keeps no short names). Elsewhere: the path as it is.
Result<std::string> ansiProgramPath(const std::filesystem::path& path);

// True when a child may be handed the host's own standard stream as it is.
// On Windows only a pipe, a console or the null device is: a program of
// another runtime (a Windows Python under Wine, for one) may refuse a file
// handle it inherits, so a stream that is anything else is fed through a
// pipe instead. Everywhere else every stream is.
bool childMayInherit(int stream);

// Logical processors this process may run on.
unsigned logicalProcessorCount();

// A private, writable block of memory whose pages are all committed when it
// is made, in one call, rather than one page fault at a time as the bytes
// arrive: for a request body of tens of megabytes that is a quarter of the
// time it takes to read it. Empty when the system has no memory to give.
class CommittedBuffer {
public:
    CommittedBuffer() = default;
    explicit CommittedBuffer(std::size_t size);
    CommittedBuffer(CommittedBuffer&& other) noexcept;
    CommittedBuffer& operator=(CommittedBuffer&& other) noexcept;
    CommittedBuffer(const CommittedBuffer&) = delete;
    CommittedBuffer& operator=(const CommittedBuffer&) = delete;
    ~CommittedBuffer();

    char* data() const { return data_; }
    std::size_t size() const { return size_; }
    explicit operator bool() const { return data_ != nullptr; }

private:
    char* data_ = nullptr;
    std::size_t size_ = 0;
};

// The processor's answer to CPUID for a leaf and sub-leaf; nothing on a
// processor without the instruction.
struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
std::optional<CpuidRegisters> cpuid(std::uint32_t leaf, std::uint32_t subleaf);

// XGETBV with ECX = 0: the register state the operating system saves. Only
// to be asked when CPUID reports OSXSAVE, or the instruction faults.
std::uint64_t extendedControlRegister0();

// The system's folder for temporary files.
std::filesystem::path temporaryFolder();

// The user's folder for per-user application data (XDG_DATA_HOME when it is
// an absolute path, else .local/share in an absolute HOME), or nothing when
// the environment names none.
std::optional<std::filesystem::path> localDataFolder();

// True when a graphical session is there to show a message box in.
bool hasGraphicalSession();

// The value of an environment variable as UTF-8 text, or nothing when it is
// not set.
std::optional<std::string> environmentValue(std::string_view name);

// Shows the system's own message box (MessageBoxW of user32.dll on Windows)
// with the text, the title and the style bits, and returns once it is
// closed; a system without a display returns at once. False where the
// platform has no such box, so that the caller shows the text its own way.
bool showSystemMessageBox(std::string_view text, std::string_view title, unsigned style);

// The platform's words for an error number.
std::string errorText(int error);

// A failed call's error number, in the numbering of <cerrno> on every
// platform, so that callers can tell "exists already" from the rest and
// errorText can word it.
using ErrorNumber = int;
template <class T>
using SystemResult = std::expected<T, ErrorNumber>;
using SystemStatus = SystemResult<void>;

// Permission bits of a new file or folder, in the POSIX octal notation
// (0600, 0700); a platform without them applies what it can.
using FileMode = unsigned;

// What a look at a file tells. Symbolic links are followed.
struct FileInfo {
    bool isRegular = false;
    bool isFolder = false;
    std::int64_t size = 0;
};

// An open file, closed when its owner goes. Its handle is the system's
// number for it: a file descriptor on POSIX systems, the value of a HANDLE
// on Windows (whose handles have 32 significant bits); -1 is none.
class File {
public:
    File() = default;
    explicit File(int handle) : handle_(handle) {}
    File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}
    File& operator=(File&& other) noexcept {
        if (this != &other) {
            (void)close();
            handle_ = std::exchange(other.handle_, -1);
        }
        return *this;
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    ~File() { (void)close(); }

    bool isOpen() const { return handle_ >= 0; }
    // For handing the file to a child (ChildSpec); the file still owns it.
    int handle() const { return handle_; }

    // One read of at most size bytes; 0 at the end of the file. An
    // interrupted read is retried.
    SystemResult<std::size_t> read(void* buffer, std::size_t size);
    // Waits at most the given time for bytes (or the end) to be ready to
    // read; false when the time ran out first.
    bool waitReadable(std::chrono::milliseconds wait) const;
    // The same at an offset, leaving the file position alone.
    SystemResult<std::size_t> readAt(void* buffer, std::size_t size, std::int64_t offset);
    // Writes every byte, going on after partial writes. A write that takes no
    // byte and names no error fails with EIO.
    SystemStatus writeAll(std::string_view bytes);
    SystemStatus setMode(FileMode mode);
    SystemResult<FileInfo> info() const;
    // Closes now. The file is closed either way: the system never leaves it
    // open after a failed close, so a failure is not retried.
    SystemStatus close();

private:
    int handle_ = -1;
};

SystemResult<File> openForReading(const std::filesystem::path& path);
// For a path that may name a pipe: the open does not wait for a writer, and
// a read with no writer reads as the end of the file.
SystemResult<File> openNonBlockingForReading(const std::filesystem::path& path);
// Creates a new file for writing; fails with EEXIST when the name is taken.
SystemResult<File> createExclusive(const std::filesystem::path& path, FileMode mode);

SystemResult<FileInfo> fileInfo(const std::filesystem::path& path);
// Makes one folder, readable by its owner only; fails with EEXIST when the
// name is taken and with ENOENT when its parent is missing.
SystemStatus makeFolder(const std::filesystem::path& path);
// Gives the file the destination's name, replacing a file already there.
SystemStatus renameOver(const std::filesystem::path& from, const std::filesystem::path& to);
// Gives a folder the destination's name only when nothing has that name yet;
// fails with EEXIST (or ENOTEMPTY) otherwise, even for an empty folder. Also
// where the file system cannot do this in one step (see the POSIX version).
SystemStatus renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to);
SystemStatus removeFile(const std::filesystem::path& path);
// True when the path names a file or folder of the user running the process,
// not a symbolic link.
bool ownedByUser(const std::filesystem::path& path);
// Sets the file's modification time to now.
SystemStatus touch(const std::filesystem::path& path);

// Locks that end with their process. A temporary folder of a live process is
// told from one that a killed process left by a lock file beside it, which
// its owner holds: the system lets go of the hold when the process ends,
// however it ends, so the next run knows at once that the folder is
// abandoned. On POSIX systems the hold is flock on the open file; on Windows
// the file is kept open with no sharing, so no other process can open it.
// The handle is never inherited by a child.
class HeldLock {
public:
    HeldLock() = default;
    HeldLock(HeldLock&&) noexcept = default;
    HeldLock& operator=(HeldLock&&) noexcept = default;
    HeldLock(const HeldLock&) = delete;
    HeldLock& operator=(const HeldLock&) = delete;
    // Lets go and leaves the file, as a killed owner does.
    ~HeldLock() = default;

    explicit operator bool() const { return file_.isOpen(); }
    // Removes the lock file while still holding it, then lets go; failures
    // are ignored (a lock file left behind is free, and the next run takes it).
    void removeAndRelease();

private:
    friend SystemResult<HeldLock> createHeldLock(const std::filesystem::path& path);
    friend SystemResult<HeldLock> takeFreeLock(const std::filesystem::path& path);
    HeldLock(File file, std::filesystem::path path) : file_(std::move(file)), path_(std::move(path)) {}

    File file_;
    std::filesystem::path path_;
};

// The error of takeFreeLock while a live process holds the lock.
inline constexpr ErrorNumber lockHeldElsewhere = EWOULDBLOCK;

// Makes a new lock file (mode 0600) and holds it; fails with EEXIST when the
// name is taken, also when another process took the new file for a dead
// one's before the hold began: a fresh name is then the answer. Where the
// system cannot hold the file (a file system without locks), it fails with
// that error and leaves no file behind.
SystemResult<HeldLock> createHeldLock(const std::filesystem::path& path);
// Holds the lock file of an owner that has ended; fails with
// lockHeldElsewhere while its owner lives, with ENOENT when there is no such
// file (or it was removed meanwhile), and with the system's error for a link
// or anything else under the name, or where the system cannot hold it.
SystemResult<HeldLock> takeFreeLock(const std::filesystem::path& path);

// A number that differs between calls and between processes, for the names
// of temporary files and folders. Not for secrets.
std::uint64_t randomNumber();

// The two ends of a pipe; the read end sees the end of the stream once every
// copy of the write end is closed. Neither end is inherited by a child unless
// handed over in a ChildSpec.
struct Pipe {
    File readEnd;
    File writeEnd;
};
SystemResult<Pipe> makePipe();

// The host's own standard streams, as a ChildSpec names them.
inline constexpr int standardInput = 0;
inline constexpr int standardOutput = 1;
inline constexpr int standardError = 2;

// Reads standard input until the buffer is full or the input ends; returns
// the bytes read. A failed read counts as the end.
std::size_t readStandardInput(void* buffer, std::size_t size);
// Reads and drops at most size bytes of standard input, stopping at the end
// of the input or when the time is up, whichever comes first. A writer that
// is still sending a message the host refused can then finish its write and
// read the reply, instead of finding the channel closed.
void discardStandardInput(std::uint64_t size, std::chrono::milliseconds timeLimit);
// A signal that one thread raises to end another's wait at once, instead of
// when the wait's time is up. Once raised it stays raised.
class Wakeup {
public:
    Wakeup();
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;
    ~Wakeup();

    void raise();

private:
    friend bool standardInputClosed(std::chrono::milliseconds wait, const Wakeup& wakeup);
#if defined(_WIN32)
    // An event that stays signalled once set.
    void* event_ = nullptr;
#else
    // An eventfd, readable once raised; -1 when the system gave none, and
    // the wait then runs its full time.
    int descriptor_ = -1;
#endif
};

// Waits at most the given time for the writer of standard input to close
// its end, or until the wakeup is raised; true when the input has closed.
// Bytes waiting on the input are not read.
bool standardInputClosed(std::chrono::milliseconds wait, const Wakeup& wakeup);
// Write every byte, or stop at the first failure, which is not reported:
// there is nowhere left to report it.
void writeStandardOutput(std::string_view bytes);
void writeStandardError(std::string_view bytes);

// A reader that has gone away makes writes fail instead of ending the process.
void ignoreBrokenPipes();

// Requests from outside to end the process (on POSIX the signals SIGTERM,
// SIGINT and SIGHUP) no longer end it; instead onRequest is called, on a
// thread of its own, once per request. To be called before any other thread
// starts. Children start with the platform's usual handling.
void interceptTerminationRequests(void (*onRequest)());
// Ends the process at once, as the request to end would have.
[[noreturn]] void endAsRequested();

// True when standard output is a terminal that a person watches, where a
// progress line may update in place.
bool standardOutputIsTerminal();

// The folders where the user's browsers look for native-messaging host
// manifests: Google Chrome's, then Chromium's. Fails when the system names no
// folder for the user's settings.
inline constexpr const char* noConfigurationFolder = "The system did not provide a configuration folder";
Result<std::vector<std::filesystem::path>> browserHostFolders();

// One child to start. Its streams are File handles; -1 connects a stream to
// the null device. lowPriority runs the child below normal priority (on Linux also as
// batch work, whose threads do not preempt others when woken).
struct ChildSpec {
    std::string program;
    std::vector<std::string> arguments;
    int input = -1;
    int output = -1;
    int error = -1;
    bool lowPriority = false;
    // A child in a group of its own is killed together with anything it
    // started, so no grandchild keeps a stream open after a kill. A child
    // that reads the host's own input stays in the host's group. (On Windows
    // every child gets a job of its own, which also ends it when the host
    // ends.)
    bool ownGroup = true;
    // When the wait's context ends, a child with a grace is first asked to
    // end (SIGTERM), so that it can remove what it made, and killed only if
    // it still runs when the grace is over. Windows has no such request: the
    // child is killed at once.
    std::chrono::milliseconds endGrace{0};
};

class Child {
public:
    Child() = default;
#if defined(_WIN32)
    Child(void* process, void* job) : process_(process), job_(job) {}
#else
    Child(int pid, int pidfd, bool ownGroup, std::chrono::milliseconds endGrace)
        : pid_(pid), pidfd_(pidfd), ownGroup_(ownGroup), group_(ownGroup ? pid : -1), endGrace_(endGrace) {}
#endif
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits for the child to exit. When the context ends first the child is
    // killed at once and the wait reports the kill. Non-zero exit statuses
    // and signals are errors in the platform's words.
    Status wait(const Context& context);

    // Kills what the child started that is still left after the child itself
    // has gone, such as a process that still holds one of its streams: the
    // child's process group on POSIX systems, its job on Windows.
    void killDescendants();

private:
    // The steps of wait that differ between the platforms; wait itself is
    // shared. True while there is a child to wait for.
    bool running() const;
    // Waits at most the slice; true when the child has exited, or waiting
    // failed and collectExit is to say how.
    bool exitedWithin(std::chrono::milliseconds slice);
    // Ends the child because the wait's context ended: with a grace, asks it
    // first. True when it had to be killed.
    bool endForContext();
    // Takes the exit status of a child that has ended, and lets it go.
    Status collectExit(bool killed);
    void kill();
#if !defined(_WIN32)
    // Asks the child to end and waits for it at most the grace; true when it
    // ended (reaped already when the status was taken).
    bool endedWithin(std::chrono::milliseconds grace);
#endif

#if defined(_WIN32)
    // The process handle, and the job that holds it and what it starts.
    void* process_ = nullptr;
    void* job_ = nullptr;
    // The error of a wait that failed, for collectExit; 0 when none did.
    int waitError_ = 0;
#else
    int pid_ = -1;
    int pidfd_ = -1;
    bool ownGroup_ = false;
    int group_ = -1;
    std::chrono::milliseconds endGrace_{0};
    // The wait status, once waitpid has taken it (reaped_).
    int status_ = 0;
    bool reaped_ = false;
#endif
};

// Starts the child with no shell and no search of the PATH. Every child is
// killed when the host ends, however it ends, so that none runs on as an
// orphan.
//
// This is the lowest of the three ways to run a child: the caller wires its
// streams and waits. Code above the platform uses Command::run
// (core/process.h), which also feeds and drains the streams on threads and
// ends the child with its context; runWithHostOutput there is Command::run
// with the host's own output and error, for set-up steps whose words the
// person should see.
Result<Child> start(const ChildSpec& spec);

}  // namespace murmelo::platform
