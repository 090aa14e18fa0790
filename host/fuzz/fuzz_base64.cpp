// The base64 decoder, in place and into a buffer of its own: both must agree,
// and neither may write past its bound.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/json.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto apart = murmelo::json::decodeBase64(text);
    std::string inPlace(text);
    auto decoded = murmelo::json::decodeBase64(inPlace, reinterpret_cast<std::uint8_t*>(inPlace.data()));
    if (bool(apart) != bool(decoded)) std::abort();
    if (apart && (apart->size() != *decoded || std::memcmp(apart->data(), inPlace.data(), *decoded) != 0))
        std::abort();
    return 0;
}
