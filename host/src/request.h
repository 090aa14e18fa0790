#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "error.h"
#include "json.h"

namespace murmelo {

// The one message a host process serves. Its JSON names are the field names,
// matched in any letter case.
struct Request {
    std::string Type;
    std::string Model;
    std::string Site;
    std::vector<std::uint8_t> Audio;
    bool Progress = false;
};

// Decodes a parsed message into a new request by the JSON reading rules.
Result<Request> decodeRequest(const json::Value& message);

}  // namespace murmelo
