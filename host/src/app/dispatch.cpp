#include "app/dispatch.h"

#include "models/catalogue.h"
#include "protocol/channel.h"
#include "compare/compare.h"
#include "compare/recognize.h"
#include "core/shutdown.h"

namespace murmelo {

namespace {

json::Node statusReply(const Toolset& toolset) {
    json::Array installed;
    for (const auto& entry : toolset.settings->catalogue)
        if (status(toolset, entry.name)) installed.emplace_back(entry.name);
    return json::Map{{"installed", std::move(installed)}};
}

Report reportFor(const Request& request) {
    return [&request](int value) {
        if (!request.Progress) return;
        if (value == 0)
            message(json::Map{{"type", "progress"}, {"phase", "processing"}});
        else
            message(json::Map{{"type", "progress"}, {"percent", value}});
    };
}

}  // namespace

void dispatch(const Toolset& toolset, const Context& context, const Request& request) {
    if (request.Type == "status") {
        message(statusReply(toolset));
        return;
    }
    if (request.Type == "installModel") {
        // Standard output carries frames only, so the progress line goes nowhere,
        // and the install's own error text is not passed on.
        auto installed = install(toolset, context, request.Model, [](std::string_view) {});
        message(installed ? json::Node(json::Map{{"ok", true}}) : errorReply(installFailed));
        return;
    }
    // Chrome closes the host's input when the extension has gone; the
    // comparison then has no one to answer.
    CancelWhenInputCloses watch(context);
    auto reply = compare(toolset, context, reportFor(request), request);
    // A comparison stopped by its cancellation has no one to answer, and its
    // failure is no fault of the request: nothing is written.
    if (!reply && context.done() && reply.error().is(ErrorKind::Cancelled)) return;
    message(reply ? std::move(*reply) : errorReply(reply.error().text));
}

void serve(const Toolset& toolset, const Context& context) {
    Body body;
    if (readRequestBody(body) != ReadOutcome::Request) return;
    json::Document document;
    if (!json::parseInPlace(body.bytes(), body.size, document)) {
        message(errorReply(invalidRequest));
        return;
    }
    auto request = decodeRequest(document);
    if (!request) {
        message(errorReply(invalidRequest));
        return;
    }
    dispatch(toolset, context, *request);
}

}  // namespace murmelo
