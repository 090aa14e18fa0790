/*
 * Turns a request to end, or a closed standard input, into cancellation of the operation's
 * context.
 */
#include "core/shutdown.h"

#include <chrono>
#include <optional>

#include "platform/platform.h"

namespace murmelo {

namespace {

// Ample for killing a child and removing a folder.
constexpr std::chrono::seconds terminationGrace{3};
constexpr std::chrono::milliseconds inputCheck{100};

std::optional<Context> terminationContext;

void onTerminationRequest() {
    if (terminationContext) terminationContext->cancel();
    std::this_thread::sleep_for(terminationGrace);
    platform::endAsRequested();
}

}  // namespace

void cancelOnTerminationRequest(const Context& context) {
    // Stored before the handler is installed, since a request may arrive as soon as it is.
    terminationContext = context;
    platform::interceptTerminationRequests(onTerminationRequest);
}

CancelWhenInputCloses::CancelWhenInputCloses(Context context)
    : watcher_([this, context] {
          while (!stop_) {
              if (platform::standardInputClosed(inputCheck, stopped_)) {
                  context.cancel();
                  return;
              }
          }
      }) {}

CancelWhenInputCloses::~CancelWhenInputCloses() {
    // Set before the wake-up, so that the woken watcher finds it true and leaves its loop; join
    // waits for that.
    stop_ = true;
    stopped_.raise();
    watcher_.join();
}

}  // namespace murmelo
