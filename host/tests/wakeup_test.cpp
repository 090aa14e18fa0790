// The wakeup that ends the wait for the host's input to close, on both
// platforms: the test programs of each build it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "platform/platform.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace murmelo {
namespace {

// Standard input taken from the given file's handle while it lives (the file
// keeps its handle).
class StandardInputFrom {
public:
#if defined(_WIN32)
    explicit StandardInputFrom(int handle) : saved_(::GetStdHandle(STD_INPUT_HANDLE)) {
        ::SetStdHandle(STD_INPUT_HANDLE, reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle)));
    }
    ~StandardInputFrom() { ::SetStdHandle(STD_INPUT_HANDLE, saved_); }
#else
    explicit StandardInputFrom(int handle) : saved_(::dup(STDIN_FILENO)) { ::dup2(handle, STDIN_FILENO); }
    ~StandardInputFrom() {
        ::dup2(saved_, STDIN_FILENO);
        ::close(saved_);
    }
#endif
    StandardInputFrom(const StandardInputFrom&) = delete;
    StandardInputFrom& operator=(const StandardInputFrom&) = delete;

private:
#if defined(_WIN32)
    HANDLE saved_;
#else
    int saved_;
#endif
};

TEST(PlatformInput, ARaisedWakeupEndsTheWaitForTheInputToCloseAtOnce) {
    using namespace std::chrono_literals;
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    StandardInputFrom input(pipe->readEnd.handle());
    platform::Wakeup wakeup;
    std::thread raiser([&] {
        std::this_thread::sleep_for(50ms);
        wakeup.raise();
    });
    // The waits are far longer than the test may take: only the wakeup ends them.
    auto begun = std::chrono::steady_clock::now();
    EXPECT_FALSE(platform::standardInputClosed(60s, wakeup));
    raiser.join();
    EXPECT_FALSE(platform::standardInputClosed(60s, wakeup)) << "it stays raised";
    EXPECT_LT(std::chrono::steady_clock::now() - begun, 30s);
    ASSERT_TRUE(pipe->writeEnd.close());
    EXPECT_TRUE(platform::standardInputClosed(60s, wakeup)) << "a closed input is still told";
}

}  // namespace
}  // namespace murmelo
