// One framed request as the serve role reads it from its input: the 4-byte
// little-endian length, then the body, then the parse and the decoding. The
// reader must take exactly the announced body, answer a length over the
// limit or a body cut short with its one framed reply, and never over-read.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "protocol/channel.h"
#include "protocol/json.h"
#include "protocol/request.h"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

// A written reply must be one whole frame carrying the given error text.
void checkReply(const std::string& written, std::string_view text) {
    check(written.size() >= 4);
    std::uint32_t length = 0;
    for (int i = 0; i < 4; ++i) length |= static_cast<std::uint32_t>(static_cast<unsigned char>(written[i])) << (8 * i);
    check(length == written.size() - 4);
    check(written.substr(4) == std::string(R"({"error":")") + std::string(text) + "\"}");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t position = 0;
    std::string written;
    std::uint64_t discarded = 0;
    murmelo::ChannelEnds ends{
        .read =
            [&](void* buffer, std::size_t wanted) {
                std::size_t got = std::min(wanted, input.size() - position);
                std::memcpy(buffer, input.data() + position, got);
                position += got;
                return got;
            },
        .discard = [&](std::uint64_t length, std::chrono::milliseconds) { discarded = length; },
        .write = [&](std::string_view bytes) { written.append(bytes); },
    };

    murmelo::Body body;
    auto outcome = murmelo::readRequestBody(body, ends);
    if (size < 4) {
        check(outcome == murmelo::ReadOutcome::NoInput && written.empty() && position == size);
        return 0;
    }
    std::uint32_t length = static_cast<std::uint32_t>(data[0]) | static_cast<std::uint32_t>(data[1]) << 8 |
                           static_cast<std::uint32_t>(data[2]) << 16 | static_cast<std::uint32_t>(data[3]) << 24;
    if (length > murmelo::maxRequestBody) {
        // Refused unread: the reply, then the rest is dropped as announced.
        check(outcome == murmelo::ReadOutcome::Answered && position == 4 && discarded == length);
        checkReply(written, murmelo::recordingTooLarge);
        return 0;
    }
    if (size - 4 < length) {
        check(outcome == murmelo::ReadOutcome::Answered && position == size);
        checkReply(written, murmelo::invalidRequest);
        return 0;
    }
    // A whole body: exactly its bytes, never one past it, and the terminator.
    check(outcome == murmelo::ReadOutcome::Request && written.empty() && position == 4 + length);
    check(body.size == length && std::memcmp(body.bytes(), data + 4, length) == 0 && body.bytes()[length] == '\0');
    murmelo::json::Document document;
    if (!murmelo::json::parseInPlace(body.bytes(), body.size, document)) return 0;
    auto request = murmelo::decodeRequest(document);
    if (request) {
        volatile std::size_t bytes = request->Audio.size() + request->Site.size();
        (void)bytes;
    }
    return 0;
}
