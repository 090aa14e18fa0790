// The request as the serve role reads it: the body of a frame, parsed in
// place and decoded into a request. No input may crash or over-read.
#include <cstdint>
#include <cstring>

#include "platform/platform.h"
#include "protocol/json.h"
#include "protocol/request.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The serve role's buffer: exactly the body and a NUL byte after it.
    murmelo::platform::CommittedBuffer buffer(size + 1);
    if (!buffer) return 0;
    std::memcpy(buffer.data(), data, size);
    buffer.data()[size] = '\0';
    murmelo::json::Document document;
    if (!murmelo::json::parseInPlace(buffer.data(), size, document)) return 0;
    auto request = murmelo::decodeRequest(document);
    if (request) {
        volatile std::size_t bytes = request->Audio.size() + request->Site.size();
        (void)bytes;
    }
    return 0;
}
