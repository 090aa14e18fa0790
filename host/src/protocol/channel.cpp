#include "protocol/channel.h"

#include "platform/platform.h"

namespace murmelo {

json::Node errorReply(std::string text) { return json::Map{{"error", std::move(text)}}; }

std::string frame(const json::Node& value) {
    std::string framed(4, '\0');
    auto status = json::encode(value, framed);
    size_t length = framed.size() - 4;
    if (!status || length > maxReplyBody) {
        framed.resize(4);
        framed.append(fallbackBody);
        length = fallbackBody.size();
    }
    for (int i = 0; i < 4; ++i) framed[static_cast<size_t>(i)] = static_cast<char>((length >> (8 * i)) & 0xFF);
    return framed;
}

void message(const json::Node& value) {
    // One write call for length and body, so that a reader never sees a
    // length without its body and frames never interleave. A pipe may still
    // take a long frame in parts; the loop only finishes what the call began.
    platform::writeStandardOutput(frame(value));
}

namespace {

// Chrome goes on writing a refused message; were the host to exit with the
// body unread, Chrome's write would fail and it would drop the reply with
// the channel. So after the reply the rest of the body is read and dropped,
// never more than was announced and never for long.
constexpr std::chrono::seconds refusedBodyTimeLimit{2};

}  // namespace

ReadOutcome readRequestBody(Body& body, const ChannelEnds& ends) {
    auto refuse = [&](std::uint32_t length) {
        ends.write(frame(errorReply(recordingTooLarge)));
        ends.discard(length, refusedBodyTimeLimit);
        return ReadOutcome::Answered;
    };
    unsigned char header[4];
    if (ends.read(header, 4) < 4) return ReadOutcome::NoInput;
    std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                           static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (length > maxRequestBody) return refuse(length);
    // One allocation at the announced length, filled in place and parsed in
    // place; the bytes are not copied again.
    body.buffer = platform::CommittedBuffer(std::size_t{length} + 1);
    // No memory for the body: as with a body over the limit, it is not read.
    if (!body.buffer) return refuse(length);
    body.size = length;
    body.bytes()[length] = '\0';
    if (ends.read(body.bytes(), length) != length) {
        ends.write(frame(errorReply(invalidRequest)));
        return ReadOutcome::Answered;
    }
    return ReadOutcome::Request;
}

}  // namespace murmelo
