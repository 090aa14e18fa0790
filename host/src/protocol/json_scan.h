#pragma once

// The scan for where a string's plain run of characters stops.

namespace murmelo::json::internal {

inline bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// The first '"', '\\' or control character in [from, end), or end. A
// recording's base64 text is tens of megabytes without any; one scan for all
// three reads it once, with the widest vectors the processor has.
char* findStringStop(char* from, char* end);

}  // namespace murmelo::json::internal
