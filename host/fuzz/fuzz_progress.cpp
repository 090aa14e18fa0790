// The recogniser's progress lines, fed in pieces of any size: reported
// percentages rise strictly and stay between 1 and 99.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "compare/recognize.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    int last = 0;
    murmelo::ProgressLog log([&last](int value) {
        if (value <= last || value < 1 || value > 99) std::abort();
        last = value;
    });
    // The first byte sets the piece size, the rest is the stream.
    std::size_t piece = data[0] % 17 + 1;
    std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);
    while (!stream.empty()) {
        auto part = stream.substr(0, piece);
        log.write(part);
        stream.remove_prefix(part.size());
    }
    return 0;
}
