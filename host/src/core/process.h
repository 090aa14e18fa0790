#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace murmelo {

// Receives bytes that a child writes on a stream the host does not hand over.
using ByteSink = std::function<void(std::string_view)>;

// Where one standard stream of a child goes.
struct ChildStream {
    enum class Kind { NullDevice, HostInput, HostOutput, HostError, Sink };
    Kind kind = Kind::NullDevice;
    ByteSink sink;  // for Kind::Sink

    static ChildStream hostInput() { return {Kind::HostInput, {}}; }
    static ChildStream hostOutput() { return {Kind::HostOutput, {}}; }
    static ChildStream hostError() { return {Kind::HostError, {}}; }
    static ChildStream to(ByteSink sink) { return {Kind::Sink, std::move(sink)}; }
};

// A child description, not yet started. Running one is the usual way to run
// a child: platform::start is the primitive underneath, and
// runWithHostOutput below the short form for set-up steps.
struct Command {
    Context context;
    std::string program;
    std::vector<std::string> arguments;
    ChildStream input;
    ChildStream output;
    ChildStream error;
    bool belowNormalPriority = false;
    // How long a child whose context ended may take to wind up after it was
    // asked to end, before it is killed.
    std::chrono::milliseconds endGrace{0};

    // Starts the child and waits until it has exited and every stream copy
    // has finished. Fails when the child could not start, exited with a
    // non-zero status or was killed because the context ended.
    Status run() const;
};

// True for the programs that do the heavy audio work, which run below normal
// priority so that the browser stays responsive.
bool runsBelowNormalPriority(std::string_view programPath);

Command command(const Context& context, std::string program, std::vector<std::string> arguments);

// Runs a child whose output and error reach the host's own streams, so that
// the person running setup sees what it says; its input is the null device.
Status runWithHostOutput(const Context& context, std::string program, std::vector<std::string> arguments);

}  // namespace murmelo
