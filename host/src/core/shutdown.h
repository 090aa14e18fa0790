#pragma once

// How the serve role ends when it is ended from outside: by a request to end
// (SIGTERM, SIGINT, SIGHUP on POSIX) or by Chrome closing the channel, which
// it does when the extension has gone and follows about two seconds later
// with a kill. Either way the running operation stops as it would at an
// expired deadline, so its children die and its temporary files go.

#include <atomic>
#include <thread>

#include "base/context.h"
#include "platform/platform.h"

namespace murmelo {

// Makes a request to end cancel the context instead of ending the process
// at once. The process then ends as asked once the operation has wound up,
// and after a short grace at the latest, should the host be waiting for
// something that no cancellation reaches (a read of its input). To be called
// before any other thread starts.
void cancelOnTerminationRequest(const Context& context);

// While it lives, cancels the context when the other end of standard input
// goes away.
class CancelWhenInputCloses {
public:
    explicit CancelWhenInputCloses(Context context);
    ~CancelWhenInputCloses();
    CancelWhenInputCloses(const CancelWhenInputCloses&) = delete;
    CancelWhenInputCloses& operator=(const CancelWhenInputCloses&) = delete;

private:
    std::atomic<bool> stop_{false};
    // Ends the watcher's wait as soon as the operation is over, so that the
    // process does not outlive its reply by a wait's length.
    platform::Wakeup stopped_;
    std::thread watcher_;
};

}  // namespace murmelo
