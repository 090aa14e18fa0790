// Numbers and strings: any JSON text is parsed, every scalar is read as the
// decoders read fields, and every string written back by the writing rules
// must read again as the same text.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/json.h"

namespace {

void visit(const murmelo::json::Value& root) {
    std::vector<const murmelo::json::Value*> pending{&root};
    while (!pending.empty()) {
        const auto* value = pending.back();
        pending.pop_back();
        if (value->IsArray()) {
            for (const auto& item : value->GetArray()) pending.push_back(&item);
        } else if (value->IsObject()) {
            for (auto member = value->MemberBegin(); member != value->MemberEnd(); ++member)
                pending.push_back(&member->value);
        } else if (value->IsNumber()) {
            double d = 0;
            std::int64_t i = 0;
            if (murmelo::json::decodeDouble(*value, d) && !std::isfinite(d)) std::abort();
            (void)murmelo::json::decodeInt64(*value, i);
        } else if (value->IsString()) {
            std::string text;
            if (!murmelo::json::decodeText(*value, text)) std::abort();
            std::string written;
            murmelo::json::writeString(text, written);
            murmelo::json::Document again;
            if (!murmelo::json::parseInPlace(written, again) || !again.IsString()) std::abort();
            if (std::string(again.GetString(), again.GetStringLength()) != text) std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string text(reinterpret_cast<const char*>(data), size);
    murmelo::json::Document document;
    if (murmelo::json::parseInPlace(text, document)) visit(document);
    return 0;
}
