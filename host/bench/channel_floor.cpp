// The floor of reading the largest request: one copy of the framed body out
// of standard input into the host's committed buffer, then the audio's
// base64 decoded in place with the fastest vector engine, and nothing else
// (no JSON). tools/bench/channel.py times the host against it. The body must
// be {"type":"status","audio":"<base64>"}, as the benchmark writes it.
#include <cstdio>
#include <cstring>
#include <string_view>

#include "protocol/base64.h"
#include "protocol/channel.h"

int main() {
    murmelo::Body body;
    if (murmelo::readRequestBody(body) != murmelo::ReadOutcome::Request) return 1;
    constexpr std::string_view opening = R"({"type":"status","audio":")";
    std::string_view text(body.bytes(), body.size);
    if (!text.starts_with(opening) || !text.ends_with("\"}")) return 1;
    text = text.substr(opening.size(), text.size() - opening.size() - 2);
    auto* out = reinterpret_cast<std::uint8_t*>(const_cast<char*>(text.data()));
    auto decoded = murmelo::base64::decode(text, out);
    if (!decoded) return 1;
    std::printf("%zu\n", *decoded);
    return 0;
}
