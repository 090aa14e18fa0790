#include "payload.h"

// The bounds of the archive that the build assembles into the program's
// read-only data.
extern "C" const std::byte murmelo_payload_begin[];
extern "C" const std::byte murmelo_payload_end[];

namespace murmelo::installer {

std::span<const std::byte> embeddedPayload() {
    return {murmelo_payload_begin, static_cast<std::size_t>(murmelo_payload_end - murmelo_payload_begin)};
}

}  // namespace murmelo::installer
