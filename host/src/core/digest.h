#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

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

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

// Lower-case hexadecimal of a digest's bytes.
std::string hexOf(const unsigned char* digest, std::size_t length);

}  // namespace murmelo
