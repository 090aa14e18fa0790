// The test host's setup mode in a process whose environment has no
// SystemRoot, as Windows may start it. Wine puts SystemRoot into every
// process it starts, whatever the parent passed, so the variable is removed
// here, in the process, before setup mode begins. Placed in a bin folder, it
// works in that installation as murmelo.exe would.
#include <windows.h>

#include "base/context.h"
#include "core/toolset.h"
#include "platform/platform.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
    using namespace murmelo;
    ::SetEnvironmentVariableW(L"SystemRoot", nullptr);
    platform::ignoreBrokenPipes();
    auto executable = platform::executablePath();
    if (!executable) return 1;
    return setup(Toolset::fromExecutable(*executable), *executable, argc > 1 ? argv[1] : "--setup", Context::never());
}
