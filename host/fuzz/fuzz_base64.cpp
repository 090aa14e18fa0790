// The base64 decoder, by every engine this processor runs, in place and into
// a buffer of its own: all must agree with the scalar code, byte for byte and
// failure for failure, and none may write past its bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/base64.h"

using murmelo::base64::Engine;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<std::uint8_t> reference(size / 4 * 3 + 4);
    auto referenceSize = murmelo::base64::decode(text, reference.data(), Engine::Scalar);
    auto agrees = [&](const murmelo::Result<std::size_t>& decoded, const std::uint8_t* bytes) {
        if (bool(referenceSize) != bool(decoded)) return false;
        if (!decoded) return referenceSize.error().text == decoded.error().text;
        return *referenceSize == *decoded && std::memcmp(reference.data(), bytes, *decoded) == 0;
    };
    for (Engine engine : {Engine::Scalar, Engine::Ssse3, Engine::Avx2}) {
        if (!murmelo::base64::supported(engine)) continue;
        std::vector<std::uint8_t> apart(size / 4 * 3 + 4);
        if (!agrees(murmelo::base64::decode(text, apart.data(), engine), apart.data())) std::abort();
        std::string inPlace(text);
        auto* storage = reinterpret_cast<std::uint8_t*>(inPlace.data());
        if (!agrees(murmelo::base64::decode(inPlace, storage, engine), storage)) std::abort();
    }
    return 0;
}
