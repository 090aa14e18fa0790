#include "channel.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace murmelo {

namespace {

// Reads until the buffer is full or the input ends; returns the bytes read.
size_t readFully(int fd, char* buffer, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t got = ::read(fd, buffer + done, size - done);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        done += static_cast<size_t>(got);
    }
    return done;
}

void writeFully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return;
        done += static_cast<size_t>(put);
    }
}

}  // namespace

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
    writeFully(STDOUT_FILENO, frame(value));
}

ReadOutcome readRequestBody(Body& body) {
    unsigned char header[4];
    if (readFully(STDIN_FILENO, reinterpret_cast<char*>(header), 4) < 4) return ReadOutcome::NoInput;
    std::uint32_t length = static_cast<std::uint32_t>(header[0]) | static_cast<std::uint32_t>(header[1]) << 8 |
                           static_cast<std::uint32_t>(header[2]) << 16 | static_cast<std::uint32_t>(header[3]) << 24;
    if (length > maxRequestBody) {
        message(errorReply(recordingTooLarge));
        return ReadOutcome::Answered;
    }
    // One allocation at the announced length, filled in place and parsed in
    // place; the bytes are not copied again.
    body.bytes.reset(new char[length + 1]);
    body.size = length;
    body.bytes[length] = '\0';
    if (readFully(STDIN_FILENO, body.bytes.get(), length) != length) {
        message(errorReply(invalidRequest));
        return ReadOutcome::Answered;
    }
    return ReadOutcome::Request;
}

}  // namespace murmelo
