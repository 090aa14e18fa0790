// SHA-256 on Windows from the system's own BCrypt, behind the digest module's
// interface.
#include <windows.h>
#include <bcrypt.h>

#include "core/digest.h"

namespace murmelo {

struct Sha256::State {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    // The hash goes before the provider it was created from. A handle stays null when the
    // constructor failed before filling it, and is then skipped.
    ~State() {
        if (hash) ::BCryptDestroyHash(hash);
        if (algorithm) ::BCryptCloseAlgorithmProvider(algorithm, 0);
    }
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    // The hash is created only once the provider is open. If either call fails, update does
    // nothing and hexDigest returns an empty string.
    healthy_ = BCRYPT_SUCCESS(::BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) &&
               BCRYPT_SUCCESS(::BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0));
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    auto* bytes = static_cast<PUCHAR>(const_cast<void*>(data));
    // BCrypt takes at most 4 GiB less one byte per call.
    while (healthy_ && size > 0) {
        // Pieces are at most 1 GiB, so the cast to ULONG cannot cut the size: 2.5 GiB goes in as
        // 1, 1 and 0.5.
        ULONG chunk = static_cast<ULONG>(size < 0x40000000u ? size : 0x40000000u);
        healthy_ = BCRYPT_SUCCESS(::BCryptHashData(state_->hash, bytes, chunk, 0));
        bytes += chunk;
        size -= chunk;
    }
}

std::string Sha256::hexDigest() {
    unsigned char digest[32];
    if (!healthy_ || !BCRYPT_SUCCESS(::BCryptFinishHash(state_->hash, digest, sizeof digest, 0))) return {};
    // A finished hash takes no more data: later updates are skipped.
    healthy_ = false;
    return hexOf(digest, sizeof digest);
}

}  // namespace murmelo
