#include "download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

// The platform's words for a failed file operation, with what was tried on
// which path, so that a line printed by setup names the file at fault.
Error fileError(std::string_view operation, const fs::path& path, int error) {
    return Error{std::string(operation) + " " + path.string() + ": " + platform::errorText(error)};
}

// The folder a path lies in; a bare name lies in the current folder.
fs::path folderOf(const fs::path& path) {
    fs::path folder = path.parent_path();
    return folder.empty() ? fs::path(".") : folder;
}

class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }

    // Closes now and returns the platform's error number, 0 on success. The
    // descriptor is gone either way: Linux never leaves it open after close,
    // so an interrupted close is not retried.
    int close() {
        if (fd_ < 0) return 0;
        int result = ::close(std::exchange(fd_, -1));
        return result == 0 ? 0 : errno;
    }

private:
    int fd_;
};

// Writes every byte, going on after partial writes; returns the error number
// of a failure, or EIO when the system takes no byte and names no error.
int writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t put = ::write(fd, data, size);
        if (put < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (put == 0) return EIO;
        data += put;
        size -= static_cast<size_t>(put);
    }
    return 0;
}

std::uint64_t randomNumber() {
    std::uint64_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == sizeof value) return value;
    // Without the kernel's generator the name only has to differ between the
    // processes that may race here; the exclusive create catches the rest.
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now * 0x9E3779B97F4A7C15ull ^ static_cast<std::uint64_t>(::getpid());
}

// A file made for one operation under a fresh random name in the folder of
// its destination. On every way out it is closed and then removed, unless it
// became the destination by rename.
class TemporaryFile {
public:
    static Result<TemporaryFile> create(const fs::path& folder, std::string_view prefix) {
        // A bounded number of tries: a clash needs another process to have
        // drawn the same 64-bit number, so more than one try is already rare.
        constexpr int tries = 10000;
        fs::path path;
        int error = EEXIST;
        for (int attempt = 0; attempt < tries && error == EEXIST; ++attempt) {
            path = folder / (std::string(prefix) + std::to_string(randomNumber()));
            int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
            if (fd >= 0) return TemporaryFile(std::move(path), FileDescriptor(fd));
            error = errno;
        }
        return std::unexpected(fileError("open", path, error));
    }

    TemporaryFile(TemporaryFile&& other) noexcept
        : path_(std::move(other.path_)), file_(std::move(other.file_)), owned_(std::exchange(other.owned_, false)) {}
    TemporaryFile& operator=(TemporaryFile&&) = delete;
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    ~TemporaryFile() {
        file_.close();
        if (owned_) ::unlink(path_.c_str());
    }

    int fd() const { return file_.get(); }
    const fs::path& path() const { return path_; }

    Status close() {
        if (int error = file_.close()) return std::unexpected(fileError("close", path_, error));
        return {};
    }

    // Replaces the destination with this file. Once renamed, the file is the
    // destination and no longer ours to remove.
    Status renameOver(const fs::path& destination) {
        if (::rename(path_.c_str(), destination.c_str()) != 0)
            return fail("rename " + path_.string() + " " + destination.string() + ": " + platform::errorText(errno));
        owned_ = false;
        return {};
    }

private:
    TemporaryFile(fs::path path, FileDescriptor file) : path_(std::move(path)), file_(std::move(file)) {}

    fs::path path_;
    FileDescriptor file_;
    bool owned_ = true;
};

class Sha256 {
public:
    Sha256() : context_(EVP_MD_CTX_new()) {
        healthy_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
    }

    void update(const char* data, size_t size) {
        if (healthy_) healthy_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
    }

    // Lower-case hexadecimal; empty when the hash failed, which then matches
    // no expected digest.
    std::string hexDigest() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!healthy_ || EVP_DigestFinal_ex(context_.get(), digest, &length) != 1) return {};
        healthy_ = false;
        static constexpr char digits[] = "0123456789abcdef";
        std::string text;
        text.reserve(length * 2);
        for (unsigned int i = 0; i < length; ++i) {
            text.push_back(digits[digest[i] >> 4]);
            text.push_back(digits[digest[i] & 0xF]);
        }
        return text;
    }

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool healthy_ = false;
};

struct CurlFree {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using CurlHandle = std::unique_ptr<CURL, CurlFree>;

// libcurl's global state is set up once, before the first handle, because
// doing it lazily from two threads at once is not safe in every version.
bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// What one download has seen so far, shared with libcurl's callbacks.
struct Transfer {
    CURL* handle = nullptr;
    const Context* context = nullptr;
    int fd = -1;
    fs::path temporaryPath;
    Sha256 hash;
    // At most one byte past the expected size is taken: that byte proves the
    // body too long, and an endless body then costs no more than a good one.
    std::int64_t limit = 0;
    std::int64_t taken = 0;
    bool statusAccepted = false;
    long refusedStatus = 0;
    std::optional<Error> writeFailure;
    bool cancelled = false;
};

size_t receiveBody(char* data, size_t, size_t count, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.statusAccepted) {
        // The body of any answer but 200 is never written: the transfer ends
        // at its first byte, however long the body would have been.
        long status = 0;
        curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
        if (status != 200) {
            transfer.refusedStatus = status;
            return 0;
        }
        transfer.statusAccepted = true;
    }
    size_t keep = static_cast<size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count),
                                                             transfer.limit - transfer.taken));
    // Each chunk goes to the file first and then to the hash.
    if (int error = writeAll(transfer.fd, data, keep)) {
        transfer.writeFailure = fileError("write", transfer.temporaryPath, error);
        return 0;
    }
    transfer.hash.update(data, keep);
    transfer.taken += static_cast<std::int64_t>(keep);
    // Returning less than was offered ends the transfer.
    return transfer.taken == transfer.limit ? 0 : count;
}

// libcurl calls this at least once a second, also while no byte arrives, so a
// cancellation from another thread ends a stalled transfer within a second.
int watchContext(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (!transfer.context->done()) return 0;
    transfer.cancelled = true;
    return 1;
}

std::string httpRefused(long status) { return "download returned HTTP " + std::to_string(status); }

Error contextError(const Context& context) {
    return Error{context.deadlineExceeded() ? "download deadline exceeded" : "download cancelled"};
}

Error curlError(CURLcode code, const char* detail) {
    return Error{*detail ? std::string(detail) : std::string(curl_easy_strerror(code))};
}

Status configure(CURL* handle, const std::string& address, Transfer& transfer, char* errorBuffer) {
    constexpr long timeLimit = std::chrono::duration_cast<std::chrono::milliseconds>(downloadTimeLimit).count();
    CURLcode code = CURLE_OK;
    auto set = [&](CURLoption option, auto value) {
        if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, errorBuffer);
    set(CURLOPT_URL, address.c_str());
    // Models come over HTTPS; plain HTTP serves the loopback mirror of the
    // tests. No other scheme, also not behind a redirect.
    set(CURLOPT_PROTOCOLS_STR, "http,https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, downloadMaxRedirects);
    set(CURLOPT_TIMEOUT_MS, timeLimit);
    // No signals from libcurl: the host may run other threads.
    set(CURLOPT_NOSIGNAL, 1L);
    // Larger chunks than libcurl's 16 KiB mean fewer writes and hash calls
    // per gigabyte; the buffer is fixed, so memory still does not grow with
    // the file.
    set(CURLOPT_BUFFERSIZE, 512L * 1024);
    set(CURLOPT_WRITEFUNCTION, receiveBody);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOPROGRESS, 0L);
    set(CURLOPT_XFERINFOFUNCTION, watchContext);
    set(CURLOPT_XFERINFODATA, static_cast<void*>(&transfer));
    if (code != CURLE_OK) return std::unexpected(curlError(code, errorBuffer));
    return {};
}

}  // namespace

Status createFolders(const fs::path& folder) {
    if (folder.empty()) return {};
    if (::mkdir(folder.c_str(), 0700) == 0) return {};
    int error = errno;
    if (error == ENOENT) {
        fs::path parent = folder.parent_path();
        // The root is its own parent: nothing above it to make.
        if (parent == folder || parent.empty()) return std::unexpected(fileError("mkdir", folder, error));
        if (auto made = createFolders(parent); !made) return made;
        if (::mkdir(folder.c_str(), 0700) == 0) return {};
        error = errno;
    }
    // Another process may have made it in the meantime; what exists must be
    // a folder.
    struct stat info;
    if (error == EEXIST && ::stat(folder.c_str(), &info) == 0) {
        if (S_ISDIR(info.st_mode)) return {};
        error = ENOTDIR;
    }
    return std::unexpected(fileError("mkdir", folder, error));
}

bool matchesChecksum(const fs::path& path, const ModelSpec& spec) {
    if (spec.size < 0) return false;
    // Not blocking: a pipe under the name must not hang the caller.
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!file.valid()) return false;
    Sha256 hash;
    const std::int64_t limit = spec.size + 1;
    std::int64_t taken = 0;
    std::vector<char> buffer(256 * 1024);
    while (taken < limit) {
        auto want = static_cast<size_t>(std::min<std::int64_t>(std::ssize(buffer), limit - taken));
        ssize_t got = ::read(file.get(), buffer.data(), want);
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (got == 0) break;
        hash.update(buffer.data(), static_cast<size_t>(got));
        taken += got;
    }
    return taken == spec.size && hash.hexDigest() == spec.digest;
}

Status downloadChecked(const Context& context, const std::string& address, const fs::path& destination,
                       const ModelSpec& spec) {
    // Declared before the handle, so that on the way out the connection is
    // closed first and the temporary file is closed and removed after it.
    auto temporary = TemporaryFile::create(folderOf(destination), ".download-");
    if (!temporary) return std::unexpected(temporary.error());
    if (spec.size < 0) return fail(checksumFailed);
    if (!curlReady()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    Transfer transfer;
    transfer.context = &context;
    transfer.fd = temporary->fd();
    transfer.temporaryPath = temporary->path();
    transfer.limit = spec.size + 1;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    CurlHandle handle(curl_easy_init());
    if (!handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    transfer.handle = handle.get();
    if (auto configured = configure(handle.get(), address, transfer, errorBuffer); !configured) return configured;
    if (context.done()) return std::unexpected(contextError(context));

    CURLcode code = curl_easy_perform(handle.get());
    if (transfer.refusedStatus != 0) return fail(httpRefused(transfer.refusedStatus));
    if (transfer.writeFailure) return std::unexpected(*transfer.writeFailure);
    if (transfer.taken == transfer.limit) return fail(checksumFailed);
    if (transfer.cancelled) return std::unexpected(contextError(context));
    if (code != CURLE_OK) return std::unexpected(curlError(code, errorBuffer));
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // An answer without a body never reached the check in receiveBody.
    if (status != 200) return fail(httpRefused(status));
    if (transfer.taken != spec.size || transfer.hash.hexDigest() != spec.digest) return fail(checksumFailed);

    if (auto closed = temporary->close(); !closed) return closed;
    auto renamed = temporary->renameOver(destination);
    // A refused rename is no failure when the destination already holds the
    // very same file, as it does when another process has just put it there.
    if (!renamed && matchesChecksum(destination, spec)) return {};
    return renamed;
}

Status replaceFile(const fs::path& path, std::string_view bytes, mode_t mode) {
    fs::path folder = folderOf(path);
    if (auto made = createFolders(folder); !made) return made;
    auto temporary = TemporaryFile::create(folder, ".write-");
    if (!temporary) return std::unexpected(temporary.error());
    if (::fchmod(temporary->fd(), mode) != 0) return std::unexpected(fileError("chmod", temporary->path(), errno));
    if (int error = writeAll(temporary->fd(), bytes.data(), bytes.size()))
        return std::unexpected(fileError("write", temporary->path(), error));
    if (auto closed = temporary->close(); !closed) return closed;
    return temporary->renameOver(path);
}

}  // namespace murmelo
