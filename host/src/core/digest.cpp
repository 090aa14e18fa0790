/*
 * Computes SHA-256 digests as lower-case hex, either in one call or on a worker thread while the
 * caller still supplies data. The background hasher copies incoming bytes into a ring of chunks:
 * the caller fills one while the worker hashes the oldest. The mutex-guarded count of waiting
 * chunks decides which side may touch a chunk, and the digest is taken once that count is back to
 * zero.
 */
#include "core/digest.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <system_error>

namespace murmelo {

std::string hexOf(const unsigned char* digest, std::size_t length) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(length * 2);
    for (std::size_t i = 0; i < length; ++i) {
        // The high half goes first, so 0xA7 becomes "a7".
        text.push_back(digits[digest[i] >> 4]);
        text.push_back(digits[digest[i] & 0xF]);
    }
    return text;
}

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

namespace {

// How often a wait looks at the context: a cancellation ends it within this.
constexpr std::chrono::milliseconds contextPoll{50};

}  // namespace

BackgroundSha256::BackgroundSha256(const Context& context) : context_(context) {
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: the caller's thread hashes, as it would
        // without this class.
    }
}

BackgroundSha256::~BackgroundSha256() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        // The worker tests this before the waiting count, so chunks still queued are dropped and
        // the join waits for no more than the one being hashed.
        ending_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

bool BackgroundSha256::update(const void* data, std::size_t size) {
    if (!thread_.joinable()) {
        hash_.update(data, size);
        return true;
    }
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
        // The chunk being filled stays the caller's until it is handed over.
        if (filled_ == 0 && !waitForRoom()) return false;
        auto& chunk = chunks_[filling_];
        if (chunk.empty()) chunk.resize(chunkSize);
        std::size_t take = std::min(size, chunkSize - filled_);
        std::memcpy(chunk.data() + filled_, bytes, take);
        filled_ += take;
        bytes += take;
        size -= take;
        if (filled_ == chunkSize) handOver();
    }
    return true;
}

std::optional<std::string> BackgroundSha256::hexDigest() {
    if (thread_.joinable()) {
        // The last chunk is usually partly full and would otherwise miss the digest.
        if (filled_ > 0) handOver();
        std::unique_lock lock(mutex_);
        while (waiting_ > 0) {
            if (context_.done()) return std::nullopt;
            changed_.wait_for(lock, contextPoll);
        }
    }
    return hash_.hexDigest();
}

bool BackgroundSha256::waitForRoom() {
    std::unique_lock lock(mutex_);
    while (waiting_ == chunkCount) {
        if (context_.done()) return false;
        changed_.wait_for(lock, contextPoll);
    }
    return true;
}

void BackgroundSha256::handOver() {
    {
        std::lock_guard lock(mutex_);
        lengths_[filling_] = filled_;
        ++waiting_;
    }
    changed_.notify_all();
    // This may land on a chunk still waiting; the zero fill makes the next update wait for room
    // before writing there.
    filling_ = (filling_ + 1) % chunkCount;
    filled_ = 0;
}

void BackgroundSha256::run() {
    std::unique_lock lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return waiting_ > 0 || ending_; });
        if (ending_) return;
        std::size_t chunk = oldest_;
        // Hashing runs unlocked so that the caller can keep filling. The chunk stays counted until
        // afterwards, which stops it being overwritten.
        lock.unlock();
        hash_.update(chunks_[chunk].data(), lengths_[chunk]);
        lock.lock();
        oldest_ = (oldest_ + 1) % chunkCount;
        --waiting_;
        changed_.notify_all();
    }
}

}  // namespace murmelo
