#pragma once

// Standard base64 with padding, as the extension sends a recording: carriage
// returns and line feeds are skipped anywhere, padding must complete a
// quantum of two or three characters and only line breaks may follow it;
// any other character fails the text at its position.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace murmelo::base64 {

// The ways of decoding a run of clean text. Each gives the same bytes and the
// same failures; the vector ones only take the long runs without line
// breaks, padding or foreign characters, and hand everything else to the
// scalar code.
enum class Engine { Scalar, Ssse3, Avx2 };

// The fastest engine this processor and operating system support.
Engine bestEngine();
// True when the engine runs here.
bool supported(Engine engine);

// Writes the bytes to out, which may be the text's own first byte (every
// block is read before its bytes are written, and bytes never land past the
// text still unread) or a buffer of at least text.size() / 4 * 3 + 4 bytes.
// Returns the number of bytes. An engine that does not run here leaves the
// whole text to the scalar code.
Result<std::size_t> decode(std::string_view text, std::uint8_t* out, Engine engine = bestEngine());
Result<std::vector<std::uint8_t>> decode(std::string_view text);

}  // namespace murmelo::base64
