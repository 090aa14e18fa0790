#include "protocol/request.h"

namespace murmelo {

namespace {

// Decoding can only lengthen a text (an invalid byte becomes the three of
// U+FFFD), so a text of more than maxTranscriptBytes bytes is too long as it
// stands: as a site text it is refused for that alone, and no type or model
// name comes near it. Its first maxTranscriptBytes + 1 bytes, decoded, are
// as much too long and lead to the same reply, without a text of 33 MB of
// invalid bytes ever taking 100 MB.
Status decodeRequestText(const json::Value& value, std::string& target) {
    if (value.IsString() && value.GetStringLength() > maxTranscriptBytes) {
        target = json::validUtf8(std::string_view(value.GetString(), maxTranscriptBytes + 1));
        return {};
    }
    return json::decodeText(value, target);
}

}  // namespace

Result<Request> decodeRequest(const json::Value& message) {
    Request request;
    auto status = json::decodeRecord(
        message, {"Type", "Model", "Site", "Audio", "Progress"}, [&](size_t field, const json::Value& value) {
            switch (field) {
                case 0: return decodeRequestText(value, request.Type);
                case 1: return decodeRequestText(value, request.Model);
                case 2: return decodeRequestText(value, request.Site);
                case 3: return json::decodeBytes(value, request.Audio);
                default: return json::decodeBool(value, request.Progress);
            }
        });
    if (!status) return std::unexpected(status.error());
    return request;
}

}  // namespace murmelo
