#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/error.h"
#include "protocol/json.h"

namespace murmelo {

// The longest site text a comparison takes, in bytes; a longer one is refused.
inline constexpr std::size_t maxTranscriptBytes = 24000;

// The one message a host process serves. Its JSON names are the field names,
// matched in any letter case.
struct Request {
    std::string Type;
    std::string Model;
    std::string Site;
    // A view into the parsed request buffer, which outlives the request.
    json::Bytes Audio;
    bool Progress = false;
};

// The progress callback of one request: 0 announces the processing phase,
// 1 to 99 a percentage. It writes nothing unless the request asked for progress.
using Report = std::function<void(int)>;

// Decodes a parsed message into a new request by the JSON reading rules. A
// text field longer than maxTranscriptBytes is decoded from its first
// maxTranscriptBytes + 1 bytes only (see request.cpp).
Result<Request> decodeRequest(const json::Value& message);

}  // namespace murmelo
