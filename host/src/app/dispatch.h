#pragma once

#include <functional>

#include "core/context.h"
#include "protocol/request.h"
#include "core/toolset.h"

namespace murmelo {

// The progress callback of one request: 0 announces the processing phase,
// 1 to 99 a percentage. It writes nothing unless the request asked for progress.
using Report = std::function<void(int)>;

inline constexpr const char* installFailed =
    "Could not install the model. Check your internet connection and available disk space.";

// Answers one decoded request with exactly one reply, preceded for a
// comparison by any progress notifications.
void dispatch(const Toolset& toolset, const Context& context, const Request& request);

// The serve role: reads the one request of the process and answers it.
void serve(const Toolset& toolset, const Context& context);

}  // namespace murmelo
