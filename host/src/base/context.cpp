/*
 * Keeps deadlines and cancellation in shared state that callers poll. A child points to its
 * parent's state, so an ending spreads down, never up.
 */
#include "base/context.h"

namespace murmelo {

Context Context::never() { return Context(std::make_shared<State>()); }

Context Context::withDeadline(Clock::duration timeout) {
    auto state = std::make_shared<State>();
    state->deadline = Clock::now() + timeout;
    return Context(std::move(state));
}

Context Context::withDeadline(Clock::duration timeout, const Context& parent) {
    Context context = withDeadline(timeout);
    // Shared ownership keeps the parent's state alive after its last Context goes.
    context.state_->parent = parent.state_;
    return context;
}

void Context::cancel() const { state_->cancelled = true; }

bool Context::deadlineExceeded() const {
    return state_->deadline && Clock::now() >= *state_->deadline;
}

bool Context::done() const {
    // A child with 60 s left is done once its parent's 10 s pass.
    for (const State* state = state_.get(); state; state = state->parent.get())
        if (state->cancelled || (state->deadline && Clock::now() >= *state->deadline)) return true;
    return false;
}

std::optional<Context::Clock::duration> Context::remaining() const {
    if (!state_->deadline) return std::nullopt;
    auto left = *state_->deadline - Clock::now();
    // Clamped: 2 s overdue gives zero, not -2 s.
    return left > Clock::duration::zero() ? left : Clock::duration::zero();
}

}  // namespace murmelo
