#include "core/digest.h"

namespace murmelo {

Sha256::Sha256() : context_(EVP_MD_CTX_new()) {
    healthy_ = context_ && EVP_DigestInit_ex(context_.get(), EVP_sha256(), nullptr) == 1;
}

void Sha256::update(const void* data, std::size_t size) {
    if (healthy_) healthy_ = EVP_DigestUpdate(context_.get(), data, size) == 1;
}

std::string Sha256::hexDigest() {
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

std::string sha256Hex(std::span<const std::uint8_t> bytes) {
    Sha256 hash;
    hash.update(bytes.data(), bytes.size());
    return hash.hexDigest();
}

}  // namespace murmelo
