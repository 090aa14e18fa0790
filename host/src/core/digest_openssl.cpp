/*
 * Computes SHA-256 through OpenSSL's EVP interface, where the first failed call clears healthy_,
 * which turns later updates into no-ops and the digest into an empty string.
 */
#include <openssl/evp.h>

#include "core/digest.h"

namespace murmelo {

struct Sha256::State {
    struct Free {
        void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
    };
    std::unique_ptr<EVP_MD_CTX, Free> context{EVP_MD_CTX_new()};
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
    healthy_ = state_->context && EVP_DigestInit_ex(state_->context.get(), EVP_sha256(), nullptr) == 1;
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, std::size_t size) {
    if (healthy_) healthy_ = EVP_DigestUpdate(state_->context.get(), data, size) == 1;
}

std::string Sha256::hexDigest() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!healthy_ || EVP_DigestFinal_ex(state_->context.get(), digest, &length) != 1) return {};
    // The context is finalized: a second call returns an empty string instead of finalizing again.
    healthy_ = false;
    return hexOf(digest, length);
}

}  // namespace murmelo
