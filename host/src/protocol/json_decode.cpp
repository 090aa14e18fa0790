// Values of a parsed document decoded into the host's own types.

#include "protocol/json.h"

#include <cmath>
#include <string>
#include <vector>

#include "protocol/base64.h"

namespace murmelo::json {

namespace {

const char* kindName(const Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return "a boolean";
        case rapidjson::kObjectType: return "an object";
        case rapidjson::kArrayType: return "an array";
        case rapidjson::kStringType: return "a string";
        case rapidjson::kNumberType: return "a number";
    }
    return "a value";
}

}  // namespace

Status typeError(const char* expected, const Value& value) {
    return invalidInput(std::string("json: expected ") + expected + ", found " + kindName(value));
}

Status decodeText(const Value& value, std::string& target) {
    if (value.IsNull()) return {};
    if (!value.IsString()) return typeError("a string", value);
    target = validUtf8(std::string_view(value.GetString(), value.GetStringLength()));
    return {};
}

Status decodeInt64(const Value& value, std::int64_t& target) {
    if (value.IsNull()) return {};
    // A number with a fraction or an exponent, or one beyond 64 bits, was
    // read as a double and is refused, even when its value is whole.
    if (!value.IsNumber()) return typeError("an integer", value);
    if (!value.IsInt64()) return invalidInput("json: number is not a 64-bit integer");
    target = value.GetInt64();
    return {};
}

Status decodeDouble(const Value& value, double& target) {
    if (value.IsNull()) return {};
    if (!value.IsNumber()) return typeError("a number", value);
    if (std::isnan(value.GetDouble())) return invalidInput("json: number out of range");
    target = value.GetDouble();
    return {};
}

Status decodeBool(const Value& value, bool& target) {
    if (value.IsNull()) return {};
    if (!value.IsBool()) return typeError("a boolean", value);
    target = value.GetBool();
    return {};
}

Status decodeBytes(const Value& value, Bytes& target) {
    if (value.IsNull()) return {};
    if (value.IsString()) {
        // The document's strings live in memory the reader owns and wrote
        // itself, so decoding over them is safe; the text is not needed again.
        auto* storage = reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.GetString()));
        auto size = base64::decode(std::string_view(value.GetString(), value.GetStringLength()), storage);
        if (!size) return std::unexpected(size.error());
        target = Bytes::view(std::span<const std::uint8_t>(storage, *size));
        return {};
    }
    if (value.IsArray()) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value.Size());
        for (const auto& item : value.GetArray()) {
            std::int64_t number = 0;
            if (auto status = decodeInt64(item, number); !status) return status;
            if (number < 0 || number > 255)
                return invalidInput("json: byte value out of range: " + std::to_string(number));
            bytes.push_back(static_cast<std::uint8_t>(number));
        }
        target = std::move(bytes);
        return {};
    }
    return typeError("a base64 string", value);
}

}  // namespace murmelo::json
