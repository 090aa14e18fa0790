#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

namespace murmelo {

// A cancellation context: it ends when its deadline passes or when it is
// cancelled. Copies share one state, so a copy handed to a child process or
// a download sees a cancellation made through any other copy.
class Context {
public:
    using Clock = std::chrono::steady_clock;

    // A context that never ends unless cancelled.
    static Context never();
    static Context withDeadline(Clock::duration timeout);
    // A context that also ends when its parent ends.
    static Context withDeadline(Clock::duration timeout, const Context& parent);

    void cancel() const;
    bool done() const;
    // True when the context ended because its deadline passed.
    bool deadlineExceeded() const;
    // Time left before the deadline; nullopt when there is none.
    std::optional<Clock::duration> remaining() const;

private:
    struct State {
        std::optional<Clock::time_point> deadline;
        std::atomic<bool> cancelled{false};
        std::shared_ptr<State> parent;
    };
    explicit Context(std::shared_ptr<State> state) : state_(std::move(state)) {}
    std::shared_ptr<State> state_;
};

}  // namespace murmelo
