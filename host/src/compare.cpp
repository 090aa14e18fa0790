#include "compare.h"

#include "catalogue.h"

namespace murmelo {

namespace {

constexpr std::size_t maxRecording = 25165824;  // 24 MiB

}  // namespace

Result<json::Node> compare(const Toolset& toolset, const Report& report, const Request& request) {
    (void)report;
    if (request.Audio.empty() || request.Audio.size() > maxRecording) return fail(recordingEmptyOrTooLarge);
    std::string model = request.Model.empty() ? toolset.settings->defaultModel : request.Model;
    if (!findModel(toolset, model) || !status(toolset, model)) return fail(modelNotInstalled);
    return fail("recognition is not built yet");
}

}  // namespace murmelo
