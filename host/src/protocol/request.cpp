#include "protocol/request.h"

namespace murmelo {

Result<Request> decodeRequest(const json::Value& message) {
    Request request;
    auto status = json::decodeRecord(
        message, {"Type", "Model", "Site", "Audio", "Progress"}, [&](size_t field, const json::Value& value) {
            switch (field) {
                case 0: return json::decodeText(value, request.Type);
                case 1: return json::decodeText(value, request.Model);
                case 2: return json::decodeText(value, request.Site);
                case 3: return json::decodeBytes(value, request.Audio);
                default: return json::decodeBool(value, request.Progress);
            }
        });
    if (!status) return std::unexpected(status.error());
    return request;
}

}  // namespace murmelo
