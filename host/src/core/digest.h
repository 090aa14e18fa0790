#pragma once

#include <array>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"

namespace murmelo {

// A SHA-256 fed in pieces, computed by the system's cryptography library
// (OpenSSL on Linux, BCrypt on Windows).
class Sha256 {
public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

    void update(const void* data, std::size_t size);
    // Lower-case hexadecimal; empty when the hash failed, which then matches
    // no expected digest.
    std::string hexDigest();

private:
    struct State;
    std::unique_ptr<State> state_;
    bool healthy_ = false;
};

// A SHA-256 computed on a thread of its own while the caller brings the next
// bytes, so that bringing and hashing take the time of the slower of the two
// rather than of both. The bytes wait in a fixed number of chunks, so memory
// does not grow with their length; a caller that finds every chunk full
// waits until the hash has caught up. Only one thread may call it.
class BackgroundSha256 {
public:
    explicit BackgroundSha256(const Context& context);
    // Ends the hashing thread, hashed or not.
    ~BackgroundSha256();
    BackgroundSha256(const BackgroundSha256&) = delete;
    BackgroundSha256& operator=(const BackgroundSha256&) = delete;

    // Queues a copy of the bytes. False when the context ended while waiting
    // for room; the bytes are then not taken.
    bool update(const void* data, std::size_t size);
    // Waits until every byte is hashed: the digest as Sha256 gives it, or
    // nothing when the context ended first.
    std::optional<std::string> hexDigest();

    static constexpr std::size_t chunkSize = std::size_t{1} << 20;
    static constexpr std::size_t chunkCount = 4;

private:
    void run();
    bool waitForRoom();
    void handOver();

    Context context_;
    Sha256 hash_;
    std::array<std::vector<char>, chunkCount> chunks_;
    std::array<std::size_t, chunkCount> lengths_{};
    // Owned by the caller: the chunk it fills and how far.
    std::size_t filling_ = 0;
    std::size_t filled_ = 0;
    // Shared, under the mutex: the oldest chunk waiting and how many wait.
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t oldest_ = 0;
    std::size_t waiting_ = 0;
    bool ending_ = false;
    std::thread thread_;
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal of a digest's bytes.
std::string hexOf(const unsigned char* digest, std::size_t length);

}  // namespace murmelo
