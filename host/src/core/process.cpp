#include "core/process.h"

#include <array>
#include <atomic>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/platform.h"

namespace murmelo {

namespace {

// How often a copy and the wait for it look at the context.
constexpr std::chrono::milliseconds contextCheck{50};

// Copies everything from a pipe into a sink until the writing end closes or
// the context ends: a process the child started may hold the pipe open long
// after the child has gone.
// Returns false when the context cut the copy short.
bool copyInto(platform::File source, const ByteSink& sink, const Context& context) {
    std::array<char, 16384> chunk;
    while (!context.done()) {
        if (!source.waitReadable(contextCheck)) continue;
        auto got = source.read(chunk.data(), chunk.size());
        if (!got || *got == 0) return true;
        sink(std::string_view(chunk.data(), *got));
    }
    return false;
}

}  // namespace

bool runsBelowNormalPriority(std::string_view programPath) {
    auto slash = programPath.find_last_of("/\\");
    std::string_view name = slash == std::string_view::npos ? programPath : programPath.substr(slash + 1);
    // The Windows names stay in the table so that both builds share it.
    static constexpr std::string_view heavy[] = {"ffmpeg",          "whisper-cli",     "whisper-cli-avx2",
                                                 "ffmpeg.exe",      "whisper-cli.exe", "whisper-cli-avx2.exe"};
    for (auto candidate : heavy)
        if (name == candidate) return true;
    return false;
}

Command command(const Context& context, std::string program, std::vector<std::string> arguments) {
    Command child{context, std::move(program), std::move(arguments), {}, {}, {}, false};
    child.belowNormalPriority = runsBelowNormalPriority(child.program);
    return child;
}

Status Command::run() const {
    platform::ChildSpec spec;
    spec.program = program;
    spec.arguments = arguments;
    spec.lowPriority = belowNormalPriority;
    spec.ownGroup = input.kind != ChildStream::Kind::HostInput;
    spec.endGrace = endGrace;

    struct Copy {
        platform::File readEnd;
        const ByteSink* sink;
    };
    std::vector<Copy> copies;
    std::vector<platform::File> childEnds;
    // A host stream that the child may not inherit as it is reaches the
    // child through a pipe, copied on a task of its own.
    static const ByteSink toHostOutput = [](std::string_view bytes) { platform::writeStandardOutput(bytes); };
    static const ByteSink toHostError = [](std::string_view bytes) { platform::writeStandardError(bytes); };
    std::optional<platform::File> inputFeed;
    const ChildStream* streams[3] = {&input, &output, &error};
    int* targets[3] = {&spec.input, &spec.output, &spec.error};
    for (int i = 0; i < 3; ++i) {
        const ByteSink* sink = nullptr;
        switch (streams[i]->kind) {
            case ChildStream::Kind::NullDevice: break;
            case ChildStream::Kind::HostInput:
                if (platform::childMayInherit(platform::standardInput)) {
                    *targets[i] = platform::standardInput;
                } else {
                    auto pipe = platform::makePipe();
                    if (!pipe) return fail(platform::errorText(pipe.error()));
                    *targets[i] = pipe->readEnd.handle();
                    childEnds.push_back(std::move(pipe->readEnd));
                    inputFeed = std::move(pipe->writeEnd);
                }
                break;
            case ChildStream::Kind::HostOutput:
                if (platform::childMayInherit(platform::standardOutput))
                    *targets[i] = platform::standardOutput;
                else
                    sink = &toHostOutput;
                break;
            case ChildStream::Kind::HostError:
                if (platform::childMayInherit(platform::standardError))
                    *targets[i] = platform::standardError;
                else
                    sink = &toHostError;
                break;
            case ChildStream::Kind::Sink:
                if (i != 0) sink = &streams[i]->sink;  // a sink cannot feed a child's input
                break;
        }
        if (sink) {
            auto pipe = platform::makePipe();
            if (!pipe) return fail(platform::errorText(pipe.error()));
            *targets[i] = pipe->writeEnd.handle();
            copies.push_back({std::move(pipe->readEnd), sink});
            childEnds.push_back(std::move(pipe->writeEnd));
        }
    }

    auto child = platform::start(spec);
    // The child holds its own copies now; closing ours lets the copies see
    // the end of the stream when the child exits, and the feed see a child
    // that has gone.
    childEnds.clear();
    if (!child) return std::unexpected(child.error());

    // The host's input, when it is no stream a child may inherit, is a file:
    // read to its end, it cannot hold the feed up, and a child that stops
    // reading ends the feed with the pipe.
    std::thread feeding;
    if (inputFeed)
        feeding = std::thread([feed = std::move(*inputFeed)]() mutable {
            std::array<char, 16384> chunk;
            while (true) {
                std::size_t got = platform::readStandardInput(chunk.data(), chunk.size());
                if (got == 0 || !feed.writeAll(std::string_view(chunk.data(), got))) return;
                if (got < chunk.size()) return;
            }
        });

    std::vector<std::thread> copying;
    std::atomic<std::size_t> copiesRunning{copies.size()};
    std::atomic<bool> copyCut{false};
    for (auto& copy : copies)
        copying.emplace_back([&copy, &copiesRunning, &copyCut, this] {
            if (!copyInto(std::move(copy.readEnd), *copy.sink, context)) copyCut = true;
            --copiesRunning;
        });
    Status waited = child->wait(context);
    // The wait is not over until every byte the child wrote has been handed
    // on; that wait, too, ends with the context, and with it whatever the
    // child left running on its streams.
    while (copiesRunning > 0 && !context.done()) std::this_thread::sleep_for(contextCheck / 5);
    // A copy that saw the context end first has already stopped, and says so
    // before it counts itself out; whatever holds its stream open still runs.
    // The kill ends the streams, which may let a copy finish as if it had
    // been complete; it was not.
    if (copiesRunning > 0 || copyCut) {
        copyCut = true;
        child->killDescendants();
    }
    for (auto& thread : copying) thread.join();
    // The child has gone, and with it the pipe's reading end: the feed ends.
    if (feeding.joinable()) feeding.join();
    // Only the context's end cuts a copy short.
    if (waited && copyCut)
        return fail(context.deadlineExceeded() ? ErrorKind::TimedOut : ErrorKind::Cancelled, "signal: killed");
    return waited;
}

Status runWithHostOutput(const Context& context, std::string program, std::vector<std::string> arguments) {
    Command child = command(context, std::move(program), std::move(arguments));
    child.output = ChildStream::hostOutput();
    child.error = ChildStream::hostError();
    return child.run();
}

}  // namespace murmelo
