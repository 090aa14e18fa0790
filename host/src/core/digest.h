#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace murmelo {

// A SHA-256 fed in pieces.
class Sha256 {
public:
    Sha256();
    void update(const void* data, std::size_t size);
    // Lower-case hexadecimal; empty when the hash failed, which then matches
    // no expected digest.
    std::string hexDigest();

private:
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context_;
    bool healthy_ = false;
};

// The SHA-256 of the bytes as 64 lower-case hexadecimal digits.
std::string sha256Hex(std::span<const std::uint8_t> bytes);

}  // namespace murmelo
