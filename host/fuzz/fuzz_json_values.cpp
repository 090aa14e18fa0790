// Numbers and strings: any JSON text is parsed, every scalar is read as the
// decoders read fields, and every string written back by the writing rules
// must read again as the same text. Long plain strings, which the reader is
// led past, are skipped here from one byte on: the text must read, or fail,
// just as it does with no string skipped, deep texts too. No document that reads nests
// deeper than the limit.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/json.h"

namespace {

void visit(const murmelo::json::Value& root) {
    std::vector<std::pair<const murmelo::json::Value*, unsigned>> pending{{&root, 0}};
    while (!pending.empty()) {
        auto [value, depth] = pending.back();
        pending.pop_back();
        if (value->IsArray() || value->IsObject()) {
            if (++depth > murmelo::json::maxNesting) std::abort();
        }
        if (value->IsArray()) {
            for (const auto& item : value->GetArray()) pending.push_back({&item, depth});
        } else if (value->IsObject()) {
            for (auto member = value->MemberBegin(); member != value->MemberEnd(); ++member)
                pending.push_back({&member->value, depth});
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

// The same document: numbers beyond a double's range are NaN on both sides.
bool same(const murmelo::json::Value& a, const murmelo::json::Value& b) {
    if (a.GetType() != b.GetType()) return false;
    if (a.IsArray()) {
        if (a.Size() != b.Size()) return false;
        for (rapidjson::SizeType i = 0; i < a.Size(); ++i)
            if (!same(a[i], b[i])) return false;
        return true;
    }
    if (a.IsObject()) {
        if (a.MemberCount() != b.MemberCount()) return false;
        for (auto x = a.MemberBegin(), y = b.MemberBegin(); x != a.MemberEnd(); ++x, ++y)
            if (x->name != y->name || !same(x->value, y->value)) return false;
        return true;
    }
    if (a.IsDouble() && b.IsDouble() && std::isnan(a.GetDouble())) return std::isnan(b.GetDouble());
    return a == b;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each text in a buffer of its own size, so that a read past it is seen.
    auto exact = [&] {
        auto buffer = std::make_unique<char[]>(size + 1);
        std::memcpy(buffer.get(), data, size);
        buffer[size] = '\0';
        return buffer;
    };
    auto whole = exact(), skipping = exact();
    murmelo::json::Document expected, document;
    auto expectedStatus = murmelo::json::detail::parseInPlace(whole.get(), size, expected, SIZE_MAX);
    auto status = murmelo::json::detail::parseInPlace(skipping.get(), size, document, 1);
    if (bool(status) != bool(expectedStatus)) std::abort();
    if (!status) {
        if (status.error().text != expectedStatus.error().text) std::abort();
        return 0;
    }
    if (!same(document, expected)) std::abort();
    visit(document);
    return 0;
}
