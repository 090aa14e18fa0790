// What the platform interface does the same way on every system, over the
// small calls of system.h and the Child primitives of each platform's file.

#include <algorithm>
#include <chrono>
#include <cstring>
#include <tuple>
#include <utility>

#include "platform/platform.h"
#include "platform/system.h"

namespace murmelo::platform {

std::string errorText(int error) {
    if (auto own = system::ownErrorText(error)) return *own;
    std::string text = std::strerror(error);
    // The platform's words, in the lower-case form the other messages use;
    // an abbreviation ("EOF") keeps its capitals.
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}

std::uint64_t randomNumber() {
    if (auto value = system::randomBytes()) return *value;
    // Without the system's generator the name only has to differ between the
    // processes that may race here; the exclusive create catches the rest.
    auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    return now * 0x9E3779B97F4A7C15ull ^ system::processId();
}

CommittedBuffer::CommittedBuffer(std::size_t size) { std::tie(data_, size_) = system::commitMemory(size); }

CommittedBuffer::CommittedBuffer(CommittedBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)) {}

CommittedBuffer& CommittedBuffer::operator=(CommittedBuffer&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    return *this;
}

CommittedBuffer::~CommittedBuffer() {
    if (data_) system::releaseMemory(data_, size_);
}

Status Child::wait(const Context& context) {
    if (!running()) return fail("no child to wait for");
    using namespace std::chrono;
    bool killed = false;
    // Without a deadline a cancellation can still come from another thread,
    // so the wait looks at the context at least every 50 ms.
    while (true) {
        if (context.done()) {
            killed = endForContext();
            break;
        }
        milliseconds slice{50};
        if (auto left = context.remaining())
            slice = std::clamp(duration_cast<milliseconds>(*left) + 1ms, 0ms, slice);
        if (exitedWithin(slice)) break;
    }
    Status outcome = collectExit(killed);
    if (!outcome && killed)
        outcome.error().kind = context.deadlineExceeded() ? ErrorKind::TimedOut : ErrorKind::Cancelled;
    return outcome;
}

}  // namespace murmelo::platform
