#pragma once

// The host's only door to the operating system's process and processor
// facilities. One implementation file per platform.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "context.h"
#include "error.h"

namespace murmelo::platform {

// The running executable's full path, or nothing when the system cannot tell.
std::optional<std::string> executablePath();

// Logical processors this process may run on.
unsigned logicalProcessorCount();

// The processor's answer to CPUID for a leaf and sub-leaf; nothing on a
// processor without the instruction.
struct CpuidRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
std::optional<CpuidRegisters> cpuid(std::uint32_t leaf, std::uint32_t subleaf);

// XGETBV with ECX = 0: the register state the operating system saves. Only
// to be asked when CPUID reports OSXSAVE, or the instruction faults.
std::uint64_t extendedControlRegister0();

// The system's folder for temporary files.
std::filesystem::path temporaryFolder();

// The platform's words for an error number.
std::string errorText(int error);

// One child to start. A descriptor of -1 connects that stream to the null
// device. lowPriority runs the child below normal priority.
struct ChildSpec {
    std::string program;
    std::vector<std::string> arguments;
    int input = -1;
    int output = -1;
    int error = -1;
    bool lowPriority = false;
    // A child in a group of its own is killed together with anything it
    // started, so no grandchild keeps a stream open after a kill. A child
    // that reads the host's own input stays in the host's group.
    bool ownGroup = true;
};

class Child {
public:
    Child() = default;
    Child(int pid, int pidfd, bool ownGroup) : pid_(pid), pidfd_(pidfd), ownGroup_(ownGroup) {}
    Child(Child&& other) noexcept;
    Child& operator=(Child&& other) noexcept;
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    ~Child();

    // Waits for the child to exit. When the context ends first the child is
    // killed at once and the wait reports the kill. Non-zero exit statuses
    // and signals are errors in the platform's words.
    Status wait(const Context& context);

private:
    void kill();

    int pid_ = -1;
    int pidfd_ = -1;
    bool ownGroup_ = false;
};

// Starts the child with no shell and no search of the PATH.
Result<Child> start(const ChildSpec& spec);

}  // namespace murmelo::platform
