#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "protocol/json.h"
#include "platform/platform.h"

namespace murmelo {

// The longest request body: the base64 form of a 24 MiB recording
// (33,554,432 bytes) plus 100,000 bytes for the rest of the request.
inline constexpr std::uint32_t maxRequestBody = 33654432;
// Chrome refuses a message from a host that is longer than 1 MiB.
inline constexpr std::size_t maxReplyBody = 1048576;

inline constexpr const char* recordingTooLarge = "The recording is too large.";
inline constexpr const char* invalidRequest = "The Whisper request is invalid.";
// Sent in place of a reply that cannot be encoded or is too long.
inline constexpr std::string_view fallbackBody = R"({"error":"The Whisper result exceeds Chrome's message limit."})";

// Encodes, frames and writes one message to standard output in one write.
// A failed write is not reported: the channel is the only place it could go.
void message(const json::Node& value);

// The frame that message() writes for a value: length and body.
std::string frame(const json::Node& value);

// An error reply: {"error": text}.
json::Node errorReply(std::string text);

// The outcome of reading the one request of the process.
enum class ReadOutcome { Request, NoInput, Answered };

// A request body, allocated once at its announced length (and one byte for
// the terminator that the in-place parser stops at).
struct Body {
    platform::CommittedBuffer buffer;
    std::size_t size = 0;
    char* bytes() const { return buffer.data(); }
};

// The two ends the request reader works on: where the frame comes from and
// where its own replies go. The host's are its standard input and output;
// the fuzz target feeds bytes from memory.
struct ChannelEnds {
    // Reads up to size bytes, fewer only at the end of the input.
    std::function<std::size_t(void*, std::size_t)> read = platform::readStandardInput;
    // Reads and drops at most size bytes, for no longer than the time limit.
    std::function<void(std::uint64_t, std::chrono::milliseconds)> discard = platform::discardStandardInput;
    std::function<void(std::string_view)> write = platform::writeStandardOutput;
};

// Reads the framed request body from the input end (standard input unless
// told otherwise). Answers the channel's own failures itself (too large, cut
// short) and says so.
ReadOutcome readRequestBody(Body& body, const ChannelEnds& ends = {});

}  // namespace murmelo
