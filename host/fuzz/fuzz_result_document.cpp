// The recogniser's result document, read as recognition reads it.
#include <cstdint>
#include <string>

#include "compare/recognize.h"
#include "compare/timing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string document(reinterpret_cast<const char*>(data), size);
    auto segments = murmelo::decodeTranscription(document);
    if (segments) (void)murmelo::timedWords(*segments);
    return 0;
}
