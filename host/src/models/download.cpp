#include "models/download.h"

#include <curl/curl.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/digest.h"
#include "core/files.h"
#include "core/leftovers.h"
#include "platform/platform.h"

namespace murmelo {

namespace fs = std::filesystem;

namespace {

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
    platform::File* file = nullptr;
    fs::path temporaryPath;
    BackgroundSha256* hash = nullptr;
    // At most one byte past the expected size is taken: that byte proves the
    // body too long, and an endless body then costs no more than a good one.
    std::int64_t limit = 0;
    std::int64_t taken = 0;
    bool statusAccepted = false;
    long refusedStatus = 0;
    std::optional<Error> writeFailure;
    bool cancelled = false;
    const DownloadProgress* progress = nullptr;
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
    // Each chunk goes to the file first and then to the hash, which runs
    // beside the transfer; waiting for it to catch up ends on cancellation.
    if (auto written = transfer.file->writeAll(std::string_view(data, keep)); !written) {
        transfer.writeFailure = fileError("write", transfer.temporaryPath, written.error());
        return 0;
    }
    if (!transfer.hash->update(data, keep)) {
        transfer.cancelled = true;
        return 0;
    }
    transfer.taken += static_cast<std::int64_t>(keep);
    // Returning less than was offered ends the transfer.
    return transfer.taken == transfer.limit ? 0 : count;
}

// libcurl calls this at least once a second, also while no byte arrives, so a
// cancellation from another thread ends a stalled transfer within a second.
int watchContext(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto& transfer = *static_cast<Transfer*>(user);
    if (*transfer.progress && transfer.statusAccepted)
        (*transfer.progress)(std::min(transfer.taken, transfer.limit - 1), transfer.limit - 1);
    if (!transfer.context->done()) return 0;
    transfer.cancelled = true;
    return 1;
}

std::string httpRefused(long status) { return "download returned HTTP " + std::to_string(status); }

Error contextError(const Context& context) {
    if (context.deadlineExceeded()) return Error{"download deadline exceeded", ErrorKind::TimedOut};
    return Error{"download cancelled", ErrorKind::Cancelled};
}

// libcurl reports the low-speed limit and the time limit alike; a transfer
// that ended before the time limit was up was ended by the low-speed one.
Error timedOut(CURL* handle, std::chrono::seconds stallTime) {
    curl_off_t elapsed = 0;
    curl_easy_getinfo(handle, CURLINFO_TOTAL_TIME_T, &elapsed);
    if (std::chrono::microseconds(elapsed) < downloadTimeLimit)
        return Error{downloadStalled(stallTime), ErrorKind::TimedOut};
    return Error{"download took longer than " + std::to_string(downloadTimeLimit.count()) + " hours",
                 ErrorKind::TimedOut};
}

Error curlError(CURLcode code, const char* detail) {
    return Error{*detail ? std::string(detail) : std::string(curl_easy_strerror(code))};
}

Status configure(CURL* handle, const std::string& address, Transfer& transfer, char* errorBuffer,
                 const TrustLocation& trust, std::chrono::seconds stallTime) {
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
    // Servers are verified against the system's certificates (peer and host
    // name checks stay at libcurl's defaults, which are on). Only one of the
    // two is named (neither on Windows, where Schannel reads the system store
    // itself), so nothing compiled into the library adds to it.
    if (!trust.bundle.empty()) {
        set(CURLOPT_CAINFO, trust.bundle.c_str());
        set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    } else if (!trust.folder.empty()) {
        set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
        set(CURLOPT_CAPATH, trust.folder.c_str());
    }
    set(CURLOPT_FOLLOWLOCATION, 1L);
    set(CURLOPT_MAXREDIRS, downloadMaxRedirects);
    set(CURLOPT_TIMEOUT_MS, timeLimit);
    set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(std::chrono::milliseconds(downloadConnectLimit).count()));
    set(CURLOPT_LOW_SPEED_LIMIT, downloadLowSpeed);
    set(CURLOPT_LOW_SPEED_TIME, static_cast<long>(stallTime.count()));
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

TrustLocation findTrust(const TrustStore& store) {
    for (const auto& bundle : store.bundles) {
        auto info = platform::fileInfo(bundle);
        if (info && info->isRegular) return {bundle, {}};
    }
    if (!store.folder.empty()) {
        auto info = platform::fileInfo(store.folder);
        if (info && info->isFolder) return {{}, store.folder};
    }
    if (!store.bundles.empty()) return {store.bundles.front(), {}};
    return {{}, store.folder};
}

bool matchesChecksum(const fs::path& path, const ModelSpec& spec, const Context& context) {
    if (spec.size < 0) return false;
    // Not blocking: a pipe under the name must not hang the caller.
    auto file = platform::openNonBlockingForReading(path);
    if (!file) return false;
    Sha256 hash;
    const std::int64_t limit = spec.size + 1;
    std::int64_t taken = 0;
    std::vector<char> buffer(256 * 1024);
    while (taken < limit) {
        if (context.done()) return false;
        auto want = static_cast<size_t>(std::min<std::int64_t>(std::ssize(buffer), limit - taken));
        auto got = file->read(buffer.data(), want);
        if (!got) return false;
        if (*got == 0) break;
        hash.update(buffer.data(), *got);
        taken += static_cast<std::int64_t>(*got);
    }
    return taken == spec.size && hash.hexDigest() == spec.digest;
}

Status downloadChecked(const Context& context, const std::string& address, const fs::path& destination,
                       const ModelSpec& spec, const DownloadProgress& progress, const TrustStore& trust,
                       std::chrono::seconds stallTime) {
    // Declared before the handle, so that on the way out the connection is
    // closed first and the temporary file is closed and removed after it.
    auto temporary = TemporaryFile::create(folderOf(destination), ".download-");
    if (!temporary) return std::unexpected(temporary.error());
    // Keeps the partial file young while the transfer waits, so that the
    // tidying of a concurrent setup never takes it for a killed one's.
    KeepFresh fresh(temporary->path());
    if (spec.size < 0) return fail(checksumFailed);
    if (!curlReady()) return fail(curl_easy_strerror(CURLE_FAILED_INIT));

    // Also before the handle, so that the transfer has ended before the
    // hashing thread does.
    BackgroundSha256 hash(context);
    Transfer transfer;
    transfer.hash = &hash;
    transfer.context = &context;
    transfer.file = &temporary->file();
    transfer.temporaryPath = temporary->path();
    transfer.limit = spec.size + 1;
    transfer.progress = &progress;
    char errorBuffer[CURL_ERROR_SIZE] = "";
    CurlHandle handle(curl_easy_init());
    if (!handle) return fail(curl_easy_strerror(CURLE_FAILED_INIT));
    transfer.handle = handle.get();
    if (auto configured = configure(handle.get(), address, transfer, errorBuffer, findTrust(trust), stallTime); !configured)
        return configured;
    if (context.done()) return std::unexpected(contextError(context));

    CURLcode code = curl_easy_perform(handle.get());
    // libcurl's last progress call may come before the last bytes.
    if (progress && transfer.statusAccepted) progress(std::min(transfer.taken, spec.size), spec.size);
    if (transfer.refusedStatus != 0) return fail(httpRefused(transfer.refusedStatus));
    if (transfer.writeFailure) return std::unexpected(*transfer.writeFailure);
    if (transfer.taken == transfer.limit) return fail(checksumFailed);
    if (transfer.cancelled) return std::unexpected(contextError(context));
    if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(timedOut(handle.get(), stallTime));
    if (code != CURLE_OK) return std::unexpected(curlError(code, errorBuffer));
    long status = 0;
    curl_easy_getinfo(handle.get(), CURLINFO_RESPONSE_CODE, &status);
    // An answer without a body never reached the check in receiveBody.
    if (status != 200) return fail(httpRefused(status));
    if (transfer.taken != spec.size) return fail(checksumFailed);
    auto digest = hash.hexDigest();
    if (!digest) return std::unexpected(contextError(context));
    if (*digest != spec.digest) return fail(checksumFailed);

    if (auto closed = temporary->close(); !closed) return closed;
    auto renamed = temporary->renameOver(destination);
    // A refused rename is no failure when the destination already holds the
    // very same file, as it does when another process has just put it there.
    if (!renamed && matchesChecksum(destination, spec)) return {};
    return renamed;
}

std::string downloadStalled(std::chrono::seconds stallTime) {
    return "the download stalled: less than 1 kB a second arrived for " + std::to_string(stallTime.count()) +
           " seconds";
}

}  // namespace murmelo
