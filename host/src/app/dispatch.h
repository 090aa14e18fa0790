#pragma once

#include "base/context.h"
#include "protocol/request.h"
#include "core/toolset.h"

namespace murmelo {

inline constexpr const char* installFailed =
    "Could not install the model. Check your internet connection and available disk space.";

// Answers one decoded request with exactly one reply, preceded for a
// comparison by any progress notifications.
void dispatch(const Toolset& toolset, const Context& context, const Request& request);

// The serve role: reads the one request of the process and answers it.
void serve(const Toolset& toolset, const Context& context);

}  // namespace murmelo
