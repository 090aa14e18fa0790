// The platform interface on 64-bit Windows: wide-character system calls on
// UTF-8 text, handles for files and pipes, CreateProcessW for children.
//
// Files, pipes and children are kernel handles, kept in the interface's int
// fields: 64-bit Windows gives handles only 32 significant bits so that 32-
// and 64-bit processes can share them, so an int holds one exactly and -1
// (INVALID_HANDLE_VALUE) stays "none". Handle values are multiples of four,
// so the values 0, 1 and 2 that name the host's own streams are never real
// handles.
#include <windows.h>
#include <bcrypt.h>
#include <fcntl.h>
#include <io.h>
#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cpuid.h>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "platform/command_line.h"
#include "platform/platform.h"
#include "platform/system.h"
#include "platform/windows_path.h"

namespace murmelo::platform {

namespace {

// Windows' own error codes that the callers tell apart by their <cerrno>
// names; every other code keeps its Windows value, above this mark.
constexpr int windowsErrorMark = 0x20000000;

int errorNumberOf(DWORD code) {
    switch (code) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        default:
            return windowsErrorMark | static_cast<int>(code & 0xFFFFFFF);
    }
}

int lastError() { return errorNumberOf(::GetLastError()); }

// The Windows code whose message words an error number.
DWORD windowsCodeOf(int error) {
    if (error & windowsErrorMark) return static_cast<DWORD>(error & ~windowsErrorMark);
    switch (error) {
        case ENOENT: return ERROR_FILE_NOT_FOUND;
        case EEXIST: return ERROR_FILE_EXISTS;
        case ENOTDIR: return ERROR_DIRECTORY;
        default: return 0;
    }
}

HANDLE handleOf(int value) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(value)); }

int valueOf(HANDLE handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }

std::wstring wide(std::string_view text) {
    if (text.empty()) return {};
    int size = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring result(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size);
    return result;
}

std::string narrow(std::wstring_view text) {
    if (text.empty()) return {};
    int size = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr,
                                     nullptr);
    std::string result(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), result.data(), size, nullptr,
                          nullptr);
    return result;
}

}  // namespace

std::optional<std::string> executablePath() {
    std::wstring buffer(MAX_PATH, L'\0');
    while (true) {
        DWORD length = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (length == 0) return std::nullopt;
        if (length < buffer.size()) {
            buffer.resize(length);
            return narrow(buffer);
        }
        // Cut short: the path is longer than the buffer.
        if (buffer.size() >= 32768) return std::nullopt;
        buffer.resize(buffer.size() * 2);
    }
}

std::string programFile(std::string_view name) { return std::string(name) + ".exe"; }

std::filesystem::path runtimeInterpreter() { return std::filesystem::path("python") / "python.exe"; }

Result<std::string> systemProgram(std::string_view name) {
    std::string program = programFile(name);
    auto root = environmentValue("SystemRoot");
    if (!root || root->empty()) return fail(program + " cannot be found: the environment variable SystemRoot is not set");
    if (!isWindowsAbsolutePath(*root))
        return fail(program + " cannot be found: the environment variable SystemRoot is not a full path");
    while (root->size() > 3 && (root->back() == '\\' || root->back() == '/')) root->pop_back();
    if (root->back() != '\\' && root->back() != '/') *root += '\\';
    return *root + "System32\\" + program;
}

namespace {

// True when the system's ANSI code page has every letter of the text.
bool ansiCodePageSpells(std::wstring_view text) {
    if (text.empty() || ::GetACP() == CP_UTF8) return true;
    BOOL defaulted = FALSE;
    int size = ::WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, text.data(), static_cast<int>(text.size()),
                                     nullptr, 0, nullptr, &defaulted);
    return size > 0 && !defaulted;
}

// The short form of an existing path, or nothing.
std::optional<std::wstring> shortPath(const std::wstring& path) {
    DWORD size = ::GetShortPathNameW(path.c_str(), nullptr, 0);
    if (size == 0) return std::nullopt;
    std::wstring result(size, L'\0');
    DWORD length = ::GetShortPathNameW(path.c_str(), result.data(), size);
    if (length == 0 || length >= size) return std::nullopt;
    result.resize(length);
    return result;
}

}  // namespace

Result<std::string> ansiProgramPath(const std::filesystem::path& path) {
    std::wstring full = path.wstring();
    if (ansiCodePageSpells(full)) return narrow(full);
    std::wstring existing = full, last;
    if (::GetFileAttributesW(full.c_str()) == INVALID_FILE_ATTRIBUTES) {
        existing = path.parent_path().wstring();
        last = path.filename().wstring();
    }
    if (auto shortened = shortPath(existing)) {
        std::wstring spelled = last.empty() ? *shortened : *shortened + L"\\" + last;
        if (ansiCodePageSpells(spelled)) return narrow(spelled);
    }
    return fail(narrow(full) +
                " has letters outside the system's code page and Windows keeps no short name for it, so the programs "
                "that read their file names in that code page cannot open it");
}

bool childMayInherit(int stream) {
    HANDLE handle = ::GetStdHandle(stream == 0 ? STD_INPUT_HANDLE : stream == 1 ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
    // No handle at all: the child gets the null device instead.
    if (!handle || handle == INVALID_HANDLE_VALUE) return true;
    DWORD type = ::GetFileType(handle);
    return type == FILE_TYPE_PIPE || type == FILE_TYPE_CHAR;
}

unsigned logicalProcessorCount() {
    DWORD_PTR process = 0, system = 0;
    if (::GetProcessAffinityMask(::GetCurrentProcess(), &process, &system) && process != 0)
        return static_cast<unsigned>(__builtin_popcountll(process));
    DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    return active > 0 ? active : 1;
}

std::pair<char*, std::size_t> system::commitMemory(std::size_t size) {
    void* memory = ::VirtualAlloc(nullptr, size == 0 ? 1 : size, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
    if (!memory) return {nullptr, 0};
    return {static_cast<char*>(memory), size};
}

void system::releaseMemory(char* data, std::size_t) { ::VirtualFree(data, 0, MEM_RELEASE); }

std::optional<CpuidRegisters> cpuid(std::uint32_t leaf, std::uint32_t subleaf) {
    CpuidRegisters registers;
    __cpuid_count(leaf, subleaf, registers.eax, registers.ebx, registers.ecx, registers.edx);
    return registers;
}

std::uint64_t extendedControlRegister0() {
    std::uint32_t low, high;
    __asm__ volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    return static_cast<std::uint64_t>(high) << 32 | low;
}

namespace {

// A folder path without the separator that GetTempPathW ends it with; the
// callers join names.
std::filesystem::path withoutTrailingSeparator(std::wstring folder) {
    if (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
    return std::filesystem::path(folder);
}

// True when the folder is the Windows folder or lies in it: shared by every
// user of the machine.
bool inWindowsFolder(const std::filesystem::path& folder) {
    wchar_t buffer[MAX_PATH + 1];
    UINT length = ::GetWindowsDirectoryW(buffer, MAX_PATH + 1);
    if (length == 0 || length > MAX_PATH) return false;
    std::wstring windows = withoutTrailingSeparator(std::wstring(buffer, length)).native();
    std::wstring path = folder.native();
    if (path.size() < windows.size() || ::CompareStringOrdinal(path.c_str(), static_cast<int>(windows.size()),
                                                               windows.c_str(), static_cast<int>(windows.size()),
                                                               TRUE) != CSTR_EQUAL)
        return false;
    return path.size() == windows.size() || path[windows.size()] == L'\\';
}

}  // namespace

std::filesystem::path temporaryFolder() {
    // GetTempPathW names TMP, else TEMP, else the user's profile folder, else
    // the Windows folder. Its answer must fit in MAX_PATH: the converter and
    // the recogniser, which read and write in it, cannot open longer paths.
    wchar_t buffer[MAX_PATH + 2];
    DWORD length = ::GetTempPathW(MAX_PATH + 2, buffer);
    std::filesystem::path named;
    if (length != 0 && length <= MAX_PATH + 1) {
        named = withoutTrailingSeparator(std::wstring(buffer, length));
        if (!inWindowsFolder(named)) return named;
    }
    // Too long, or the machine's shared folder, where the recordings would
    // lie among other users' files: the user's own temporary folder, where
    // Windows puts it for every user, made when it is missing.
    if (auto local = localDataFolder()) {
        std::filesystem::path own = *local / L"Temp";
        if (own.native().size() <= MAX_PATH) {
            (void)makeFolder(own);
            return own;
        }
    }
    if (!named.empty()) return named;
    // No short folder of the user's: the one the environment names, however
    // long, rather than one that others share.
    if (length > MAX_PATH + 1) {
        std::wstring folder(length, L'\0');
        DWORD written = ::GetTempPathW(length, folder.data());
        if (written != 0 && written < length) {
            folder.resize(written);
            return withoutTrailingSeparator(folder);
        }
    }
    return std::filesystem::path(L"C:\\Windows\\Temp");
}

std::optional<std::string> environmentValue(std::string_view name) {
    std::wstring wideName = wide(name);
    std::wstring value(256, L'\0');
    while (true) {
        ::SetLastError(ERROR_SUCCESS);
        DWORD length = ::GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
        if (length == 0) {
            if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        // Too small: the length asked for counts the terminating zero.
        if (length >= value.size()) {
            value.resize(length);
            continue;
        }
        value.resize(length);
        return narrow(value);
    }
}

std::optional<std::filesystem::path> localDataFolder() {
    auto folder = environmentValue("LOCALAPPDATA");
    // A relative value ("C:" alone, "AppData") would put the installation
    // wherever the installer happens to be started from.
    if (!folder || !isWindowsAbsolutePath(*folder)) return std::nullopt;
    return std::filesystem::path(wide(*folder));
}

// Every Windows session can show a message box; where none is shown (no
// display under Wine), the box returns at once.
bool hasGraphicalSession() { return true; }

bool showSystemMessageBox(std::string_view text, std::string_view title, unsigned style) {
    using MessageBoxFunction = int(WINAPI*)(HWND, LPCWSTR, LPCWSTR, UINT);
    // Loaded by name at the call, so that a program of the console subsystem
    // does not link the window system for one box.
    HMODULE user32 = ::LoadLibraryW(L"user32.dll");
    if (!user32) return true;
    auto messageBox = reinterpret_cast<MessageBoxFunction>(
        reinterpret_cast<void*>(::GetProcAddress(user32, "MessageBoxW")));
    if (messageBox) {
        std::wstring wideText = wide(text), wideTitle = wide(title);
        (void)messageBox(nullptr, wideText.c_str(), wideTitle.c_str(), style);
    }
    ::FreeLibrary(user32);
    return true;
}

std::optional<std::string> system::ownErrorText(int error) {
    DWORD code = windowsCodeOf(error);
    if (code == 0) return std::nullopt;
    wchar_t* message = nullptr;
    DWORD length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                        FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                                    reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    if (length == 0) {
        length = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                      FORMAT_MESSAGE_IGNORE_INSERTS,
                                  nullptr, code, 0, reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    }
    if (length == 0 || !message) return "Windows error " + std::to_string(code);
    std::wstring text(message, length);
    ::LocalFree(message);
    // The system's message ends with a line break, which a one-line error
    // does not want.
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L' ')) text.pop_back();
    return narrow(text);
}

namespace {

// The identity of the user the process runs as.
class CurrentUser {
public:
    CurrentUser() {
        HANDLE token = nullptr;
        if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return;
        DWORD size = 0;
        known_ = ::GetTokenInformation(token, TokenUser, buffer_, sizeof buffer_, &size);
        ::CloseHandle(token);
    }
    // Null when it could not be read.
    PSID sid() const { return known_ ? reinterpret_cast<const TOKEN_USER*>(buffer_)->User.Sid : nullptr; }

private:
    alignas(TOKEN_USER) unsigned char buffer_[256];
    bool known_ = false;
};

// A security descriptor that gives the current user full access and nobody
// else any: what mode 0600 and 0700 mean for a file or folder the host owns.
// Inherited entries of the folder above are cut off, and a folder passes the
// same rule on to what is made in it.
class OwnerOnly {
public:
    OwnerOnly() {
        CurrentUser user;
        wchar_t* sid = nullptr;
        if (!user.sid() || !::ConvertSidToStringSidW(user.sid(), &sid)) return;
        std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(sid) + L")";
        ::LocalFree(sid);
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descriptor_,
                                                               nullptr);
    }
    ~OwnerOnly() {
        if (descriptor_) ::LocalFree(descriptor_);
    }
    OwnerOnly(const OwnerOnly&) = delete;
    OwnerOnly& operator=(const OwnerOnly&) = delete;

    // For CreateFileW and CreateDirectoryW; null (the inherited default)
    // when the user's identity could not be read.
    SECURITY_ATTRIBUTES* attributes() {
        if (!descriptor_) return nullptr;
        attributes_ = {sizeof(SECURITY_ATTRIBUTES), descriptor_, FALSE};
        return &attributes_;
    }
    PSECURITY_DESCRIPTOR descriptor() const { return descriptor_; }

private:
    PSECURITY_DESCRIPTOR descriptor_ = nullptr;
    SECURITY_ATTRIBUTES attributes_{};
};

// Owner-only when the mode gives the group and others nothing; otherwise
// the folder's inherited rules apply.
bool ownerOnly(FileMode mode) { return (mode & 077) == 0; }

SystemStatus succeeded(BOOL result) {
    if (!result) return std::unexpected(lastError());
    return {};
}

SystemStatus writeAllTo(HANDLE handle, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t size = bytes.size();
    while (size > 0) {
        DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
        DWORD put = 0;
        if (!::WriteFile(handle, data, chunk, &put, nullptr)) return std::unexpected(lastError());
        if (put == 0) return std::unexpected(EIO);
        data += put;
        size -= put;
    }
    return {};
}

// One read; the end of a file and a pipe whose writers have all gone both
// read as 0 bytes.
SystemResult<std::size_t> readFrom(HANDLE handle, void* buffer, std::size_t size, OVERLAPPED* at = nullptr) {
    DWORD got = 0;
    DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::ReadFile(handle, buffer, chunk, &got, at)) {
        DWORD code = ::GetLastError();
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return 0;
        return std::unexpected(errorNumberOf(code));
    }
    return static_cast<std::size_t>(got);
}

SystemResult<File> openWith(const std::filesystem::path& path, DWORD access, DWORD disposition,
                            SECURITY_ATTRIBUTES* security = nullptr) {
    // Others may read, write, rename and delete the file while it is open,
    // as on POSIX systems: a reader never blocks a rename into place.
    HANDLE handle = ::CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  security, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
    return File(valueOf(handle));
}

SystemResult<FileInfo> describe(HANDLE handle) {
    FileInfo result;
    DWORD type = ::GetFileType(handle);
    if (type != FILE_TYPE_DISK) return result;  // a pipe, a console, a device
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information)) return std::unexpected(lastError());
    result.isFolder = (information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    result.isRegular = !result.isFolder;
    result.size = static_cast<std::int64_t>(information.nFileSizeHigh) << 32 | information.nFileSizeLow;
    return result;
}

}  // namespace

SystemResult<std::size_t> File::read(void* buffer, std::size_t size) {
    return readFrom(handleOf(handle_), buffer, size);
}

SystemResult<std::size_t> File::readAt(void* buffer, std::size_t size, std::int64_t offset) {
    // A read at an offset moves the position of a synchronous handle, so the
    // position is put back afterwards.
    HANDLE handle = handleOf(handle_);
    LARGE_INTEGER zero{}, position{};
    if (!::SetFilePointerEx(handle, zero, &position, FILE_CURRENT)) return std::unexpected(lastError());
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(static_cast<std::uint64_t>(offset) >> 32);
    auto got = readFrom(handle, buffer, size, &at);
    ::SetFilePointerEx(handle, position, nullptr, FILE_BEGIN);
    return got;
}

SystemStatus File::writeAll(std::string_view bytes) { return writeAllTo(handleOf(handle_), bytes); }

SystemStatus File::setMode(FileMode mode) {
    if (!ownerOnly(mode)) return {};
    OwnerOnly security;
    if (!security.descriptor()) return std::unexpected(lastError());
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!::GetSecurityDescriptorDacl(security.descriptor(), &present, &acl, &defaulted))
        return std::unexpected(lastError());
    DWORD code = ::SetSecurityInfo(handleOf(handle_), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr,
                                   nullptr, acl, nullptr);
    if (code != ERROR_SUCCESS) return std::unexpected(errorNumberOf(code));
    return {};
}

SystemResult<FileInfo> File::info() const { return describe(handleOf(handle_)); }

SystemStatus File::close() {
    if (handle_ < 0) return {};
    return succeeded(::CloseHandle(handleOf(std::exchange(handle_, -1))));
}

bool File::waitReadable(std::chrono::milliseconds wait) const {
    // An anonymous pipe cannot be waited on, so what it holds is looked at
    // until bytes come, the writer goes or the time runs out. Anything but a
    // pipe is always ready.
    HANDLE handle = handleOf(handle_);
    if (::GetFileType(handle) != FILE_TYPE_PIPE) return true;
    auto deadline = std::chrono::steady_clock::now() + wait;
    while (true) {
        DWORD available = 0;
        if (!::PeekNamedPipe(handle, nullptr, 0, nullptr, &available, nullptr) || available > 0) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        ::Sleep(5);
    }
}

SystemResult<File> openForReading(const std::filesystem::path& path) {
    return openWith(path, GENERIC_READ, OPEN_EXISTING);
}

// Opening a pipe's name does not wait on Windows: a busy or missing pipe
// fails at once.
SystemResult<File> openNonBlockingForReading(const std::filesystem::path& path) { return openForReading(path); }

SystemResult<File> createExclusive(const std::filesystem::path& path, FileMode mode) {
    OwnerOnly security;
    return openWith(path, GENERIC_WRITE | WRITE_DAC, CREATE_NEW, ownerOnly(mode) ? security.attributes() : nullptr);
}

SystemResult<FileInfo> fileInfo(const std::filesystem::path& path) {
    // No access asked for: only the attributes are read. Backup semantics
    // lets the call open a folder too; links are followed.
    HANDLE handle = ::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
    auto result = describe(handle);
    ::CloseHandle(handle);
    return result;
}

SystemStatus makeFolder(const std::filesystem::path& path) {
    OwnerOnly security;
    return succeeded(::CreateDirectoryW(path.c_str(), security.attributes()));
}

SystemStatus renameOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    // Replacing fails while another process has the destination open without
    // sharing its deletion; the callers' fallbacks cover that.
    return succeeded(::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING));
}

SystemStatus renameNoReplace(const std::filesystem::path& from, const std::filesystem::path& to) {
    return succeeded(::MoveFileExW(from.c_str(), to.c_str(), 0));
}

bool standardOutputIsTerminal() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

// Chrome on Windows finds hosts through the registry, not through folders
// (hostsRegisteredInRegistry).
Result<std::vector<std::filesystem::path>> browserHostFolders() { return std::vector<std::filesystem::path>{}; }

SystemStatus removeFile(const std::filesystem::path& path) { return succeeded(::DeleteFileW(path.c_str())); }

bool ownedByUser(const std::filesystem::path& path) {
    DWORD attributes = ::GetFileAttributesW(path.c_str());
    // A reparse point (a link or a junction) is never followed.
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return false;
    CurrentUser user;
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!user.sid() || ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                                               nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    bool same = owner && ::EqualSid(owner, user.sid());
    ::LocalFree(descriptor);
    return same;
}

SystemStatus touch(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return std::unexpected(lastError());
    FILETIME now;
    ::GetSystemTimeAsFileTime(&now);
    auto status = succeeded(::SetFileTime(handle, nullptr, nullptr, &now));
    ::CloseHandle(handle);
    return status;
}

// Locks that end with their process: the lock file kept open with no
// sharing, so that no other process can open it while its owner lives, and
// the system closes it when the owner ends. DELETE access lets the holder
// remove it through its own handle.
void HeldLock::removeAndRelease() {
    if (!file_.isOpen()) return;
    FILE_DISPOSITION_INFO disposition{TRUE};
    (void)::SetFileInformationByHandle(handleOf(file_.handle()), FileDispositionInfo, &disposition,
                                       sizeof disposition);
    (void)file_.close();
}

SystemResult<HeldLock> createHeldLock(const std::filesystem::path& path) {
    OwnerOnly security;
    // Created and opened exclusively in one step: no other process can come
    // between the two.
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, security.attributes(),
                                  CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        return std::unexpected(code == ERROR_SHARING_VIOLATION ? EEXIST : errorNumberOf(code));
    }
    return HeldLock(File(valueOf(handle)), path);
}

SystemResult<HeldLock> takeFreeLock(const std::filesystem::path& path) {
    HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | DELETE, 0, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD code = ::GetLastError();
        // Open elsewhere: its owner lives. A file whose removal is pending
        // refuses access: its holder is removing it.
        if (code == ERROR_SHARING_VIOLATION || code == ERROR_ACCESS_DENIED) return std::unexpected(lockHeldElsewhere);
        return std::unexpected(errorNumberOf(code));
    }
    File file(valueOf(handle));
    BY_HANDLE_FILE_INFORMATION information;
    if (!::GetFileInformationByHandle(handle, &information)) return std::unexpected(lastError());
    // A link or a folder under the name is no lock file of ours.
    if (information.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))
        return std::unexpected(errorNumberOf(ERROR_INVALID_PARAMETER));
    return HeldLock(std::move(file), path);
}

std::optional<std::uint64_t> system::randomBytes() {
    std::uint64_t value = 0;
    if (BCRYPT_SUCCESS(::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&value), sizeof value,
                                         BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        return value;
    return std::nullopt;
}

std::uint64_t system::processId() { return ::GetCurrentProcessId(); }

SystemResult<Pipe> makePipe() {
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!::CreatePipe(&readEnd, &writeEnd, nullptr, 65536)) return std::unexpected(lastError());
    return Pipe{File(valueOf(readEnd)), File(valueOf(writeEnd))};
}

namespace {

HANDLE standardHandle(int stream) {
    static constexpr DWORD ids[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    return ::GetStdHandle(ids[stream]);
}

}  // namespace

std::size_t readStandardInput(void* buffer, std::size_t size) {
    HANDLE input = standardHandle(standardInput);
    auto* bytes = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
        auto got = readFrom(input, bytes + done, size - done);
        if (!got || *got == 0) break;
        done += *got;
    }
    return done;
}

void discardStandardInput(std::uint64_t size, std::chrono::milliseconds timeLimit) {
    // An anonymous pipe cannot be waited on with a time limit, so the bytes
    // that have arrived are looked at first and only those are read: a read
    // never blocks past the limit. A handle that is no pipe, or a writer that
    // has gone, ends the wait.
    HANDLE input = standardHandle(standardInput);
    auto deadline = std::chrono::steady_clock::now() + timeLimit;
    static char sink[65536];
    while (size > 0 && std::chrono::steady_clock::now() < deadline) {
        DWORD available = 0;
        if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) return;
        if (available == 0) {
            ::Sleep(5);
            continue;
        }
        auto want = static_cast<DWORD>(std::min<std::uint64_t>({size, available, sizeof sink}));
        DWORD got = 0;
        if (!::ReadFile(input, sink, want, &got, nullptr) || got == 0) return;
        size -= got;
    }
}

Wakeup::Wakeup() : event_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

Wakeup::~Wakeup() {
    if (event_) ::CloseHandle(event_);
}

void Wakeup::raise() {
    if (event_) ::SetEvent(event_);
}

namespace {

// Sleeps the given time, or less when the event is set first (without an
// event, the whole time); true when woken.
bool sleepUnlessWoken(HANDLE event, std::chrono::milliseconds wait) {
    auto milliseconds = static_cast<DWORD>(std::max<std::int64_t>(0, wait.count()));
    if (!event) {
        ::Sleep(milliseconds);
        return false;
    }
    return ::WaitForSingleObject(event, milliseconds) == WAIT_OBJECT_0;
}

}  // namespace

bool standardInputClosed(std::chrono::milliseconds wait, const Wakeup& wakeup) {
    // A pipe whose writer has gone fails the look at its content once the
    // bytes that were sent have been read; the host has read its request by
    // the time it asks. Anything but a pipe never closes.
    HANDLE input = standardHandle(standardInput);
    HANDLE event = static_cast<HANDLE>(wakeup.event_);
    auto deadline = std::chrono::steady_clock::now() + wait;
    if (::GetFileType(input) != FILE_TYPE_PIPE) {
        (void)sleepUnlessWoken(event, wait);
        return false;
    }
    while (true) {
        DWORD available = 0;
        if (!::PeekNamedPipe(input, nullptr, 0, nullptr, &available, nullptr)) {
            DWORD error = ::GetLastError();
            if (error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED) return true;
            // A pipe that cannot be looked into (Wine's view of a Unix pipe)
            // never tells.
            auto left = deadline - std::chrono::steady_clock::now();
            if (left > std::chrono::milliseconds(0))
                (void)sleepUnlessWoken(event, std::chrono::ceil<std::chrono::milliseconds>(left));
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) return false;
        if (sleepUnlessWoken(event, std::chrono::milliseconds(20))) return false;
    }
}

namespace {

// A console shows bytes in its own code page, which is seldom UTF-8, so text
// for a console goes to it as UTF-16; anything else (a pipe, a file) gets the
// UTF-8 bytes as they are.
void writeStandardStream(int stream, std::string_view bytes) {
    HANDLE handle = standardHandle(stream);
    DWORD mode = 0;
    if (!bytes.empty() && ::GetConsoleMode(handle, &mode)) {
        std::wstring text = wide(bytes);
        const wchar_t* data = text.data();
        std::size_t left = text.size();
        while (left > 0) {
            DWORD put = 0;
            DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(left, 16384));
            if (!::WriteConsoleW(handle, data, chunk, &put, nullptr) || put == 0) return;
            data += put;
            left -= put;
        }
        return;
    }
    (void)writeAllTo(handle, bytes);
}

}  // namespace

void writeStandardOutput(std::string_view bytes) { writeStandardStream(standardOutput, bytes); }

void writeStandardError(std::string_view bytes) { writeStandardStream(standardError, bytes); }

void ignoreBrokenPipes() {
    // Windows has no broken-pipe signal: a write to a reader that has gone
    // fails by itself. What is left is the C runtime's text mode, which would
    // turn line feeds into CR LF in anything written through its streams.
    for (int descriptor : {0, 1, 2}) (void)::_setmode(descriptor, _O_BINARY);
}

namespace {

void (*terminationHandler)() = nullptr;

// The system calls this on a thread of its own. A console being closed, the
// user logging off or the system shutting down end the process once this
// returns, so the handler waits for the operation to wind up first.
BOOL WINAPI onConsoleControl(DWORD event) {
    switch (event) {
        case CTRL_C_EVENT:
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
        case CTRL_LOGOFF_EVENT:
        case CTRL_SHUTDOWN_EVENT:
            if (terminationHandler) terminationHandler();
            return TRUE;
        default:
            return FALSE;
    }
}

}  // namespace

void interceptTerminationRequests(void (*onRequest)()) {
    // Windows has no signals; a program that has a console gets its control
    // events. Chrome ends a host with TerminateProcess, which nothing can
    // intercept: the children's jobs end them, and the next host removes
    // the files.
    terminationHandler = onRequest;
    ::SetConsoleCtrlHandler(onConsoleControl, TRUE);
}

void endAsRequested() {
    // The exit status of a process ended by Ctrl+C.
    ::TerminateProcess(::GetCurrentProcess(), 0xC000013A);
    ::ExitProcess(0xC000013A);
}

Child::Child(Child&& other) noexcept
    : process_(std::exchange(other.process_, nullptr)), job_(std::exchange(other.job_, nullptr)),
      waitError_(std::exchange(other.waitError_, 0)) {}

Child& Child::operator=(Child&& other) noexcept {
    std::swap(process_, other.process_);
    std::swap(job_, other.job_);
    std::swap(waitError_, other.waitError_);
    return *this;
}

Child::~Child() {
    // A child that was never waited for is not left running.
    if (process_) {
        kill();
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(process_);
    }
    if (job_) ::CloseHandle(job_);
}

void Child::killDescendants() {
    // The job outlives the wait, so it still reaches what the child started.
    if (job_) ::TerminateJobObject(job_, 1);
}

void Child::kill() {
    if (job_) ::TerminateJobObject(job_, 1);
    ::TerminateProcess(process_, 1);
}

bool Child::running() const { return process_ != nullptr; }

// Windows has no request to end: the child is killed at once.
bool Child::endForContext() {
    kill();
    return true;
}

bool Child::exitedWithin(std::chrono::milliseconds slice) {
    DWORD waited = ::WaitForSingleObject(process_, static_cast<DWORD>(slice.count()));
    if (waited == WAIT_FAILED) {
        waitError_ = lastError();
        return true;
    }
    return waited == WAIT_OBJECT_0;
}

Status Child::collectExit(bool killed) {
    if (waitError_ != 0) {
        kill();
        ::WaitForSingleObject(process_, INFINITE);
        ::CloseHandle(std::exchange(process_, nullptr));
        return fail(errorText(std::exchange(waitError_, 0)));
    }
    ::WaitForSingleObject(process_, INFINITE);
    DWORD code = 0;
    bool known = ::GetExitCodeProcess(process_, &code);
    ::CloseHandle(std::exchange(process_, nullptr));
    if (killed) return fail("killed");
    if (!known) return fail("exit status unknown");
    if (code == 0) return {};
    return fail("exit status " + std::to_string(code));
}

namespace {

// Creation flags: no console for any child, and the heavy audio programs
// below normal priority.
constexpr DWORD childFlags = CREATE_NO_WINDOW;
constexpr DWORD lowPriorityFlags = CREATE_NO_WINDOW | BELOW_NORMAL_PRIORITY_CLASS;

// Handles become inheritable only for the moment of one start, so that two
// starts on different threads never hand each other's pipe ends on.
std::mutex& startLock() {
    static std::mutex lock;
    return lock;
}

// A duplicate of a handle that a child may inherit, closed when it goes.
class InheritedHandle {
public:
    explicit InheritedHandle(HANDLE source) {
        if (source && source != INVALID_HANDLE_VALUE)
            ::DuplicateHandle(::GetCurrentProcess(), source, ::GetCurrentProcess(), &handle_, 0, TRUE,
                              DUPLICATE_SAME_ACCESS);
    }
    ~InheritedHandle() {
        if (handle_) ::CloseHandle(handle_);
    }
    InheritedHandle(const InheritedHandle&) = delete;
    InheritedHandle& operator=(const InheritedHandle&) = delete;
    HANDLE get() const { return handle_; }

private:
    HANDLE handle_ = nullptr;
};

// A job that ends its processes when its last handle closes: killing the job
// reaches everything the child started, and if the host itself dies, the
// system closes the handle and its children go with it.
HANDLE makeKillingJob() {
    HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof limits)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

}  // namespace

Result<Child> start(const ChildSpec& spec) {
    std::vector<std::string> elements{spec.program};
    elements.insert(elements.end(), spec.arguments.begin(), spec.arguments.end());
    std::wstring line = wide(windowsCommandLine(elements));
    std::wstring program = wide(spec.program);

    HANDLE nullDevice = ::CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                      nullptr, OPEN_EXISTING, 0, nullptr);
    auto source = [&](int stream, int value) -> HANDLE {
        if (value < 0) return nullDevice;
        if (value <= standardError) {
            HANDLE own = standardHandle(value);
            return own && own != INVALID_HANDLE_VALUE ? own : nullDevice;
        }
        (void)stream;
        return handleOf(value);
    };

    PROCESS_INFORMATION started{};
    BOOL created = FALSE;
    DWORD createError = 0;
    HANDLE job = makeKillingJob();
    {
        std::lock_guard guard(startLock());
        InheritedHandle input(source(0, spec.input));
        InheritedHandle output(source(1, spec.output));
        InheritedHandle error(source(2, spec.error));

        // Only these three handles go to the child, even where other
        // inheritable handles exist in the host.
        HANDLE inherited[3] = {input.get(), output.get(), error.get()};
        DWORD count = 0;
        for (HANDLE handle : inherited)
            if (handle) inherited[count++] = handle;
        SIZE_T attributeSize = 0;
        ::InitializeProcThreadAttributeList(nullptr, 1, 0, &attributeSize);
        std::vector<unsigned char> attributeMemory(attributeSize);
        auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attributeMemory.data());
        bool haveList = attributeSize > 0 && ::InitializeProcThreadAttributeList(attributes, 1, 0, &attributeSize) &&
                        ::UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                                    count * sizeof(HANDLE), nullptr, nullptr);

        STARTUPINFOEXW startup{};
        startup.StartupInfo.cb = haveList ? sizeof(STARTUPINFOEXW) : sizeof(STARTUPINFOW);
        startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES | STARTF_USESHOWWINDOW;
        startup.StartupInfo.wShowWindow = SW_HIDE;
        startup.StartupInfo.hStdInput = input.get();
        startup.StartupInfo.hStdOutput = output.get();
        startup.StartupInfo.hStdError = error.get();
        if (haveList) startup.lpAttributeList = attributes;

        DWORD flags = spec.lowPriority ? lowPriorityFlags : childFlags;
        // Suspended until it is in its job, so nothing it starts escapes it.
        flags |= CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT;
        if (haveList) flags |= EXTENDED_STARTUPINFO_PRESENT;
        created = ::CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                   &startup.StartupInfo, &started);
        if (!created) createError = ::GetLastError();
        if (haveList) ::DeleteProcThreadAttributeList(attributes);
    }
    if (nullDevice != INVALID_HANDLE_VALUE) ::CloseHandle(nullDevice);
    if (!created) {
        if (job) ::CloseHandle(job);
        return fail("fork/exec " + spec.program + ": " + errorText(errorNumberOf(createError)));
    }
    // A job that cannot take the child (an older system whose jobs do not
    // nest) leaves it to be killed alone.
    if (job && !::AssignProcessToJobObject(job, started.hProcess)) {
        ::CloseHandle(job);
        job = nullptr;
    }
    // Joining a job resets the priority class on some systems (Wine), so the
    // class that the creation flags asked for is set again before the start.
    if (spec.lowPriority) ::SetPriorityClass(started.hProcess, BELOW_NORMAL_PRIORITY_CLASS);
    ::ResumeThread(started.hThread);
    ::CloseHandle(started.hThread);
    return Child(started.hProcess, job);
}

}  // namespace murmelo::platform
