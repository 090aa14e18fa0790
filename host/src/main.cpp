// The host: one program with three roles, chosen from its own file name and
// its first argument.
#include <string_view>

#include "app/dispatch.h"
#include "core/launcher.h"
#include "core/shutdown.h"
#include "platform/platform.h"
#include "core/toolset.h"
#include "setup/setup.h"

int main(int argc, char** argv) {
    using namespace murmelo;
    // A reader that has gone away makes writes fail, which the host ignores,
    // instead of ending the process.
    platform::ignoreBrokenPipes();

    auto executable = platform::executablePath();
    if (!executable) return 0;
    Toolset toolset = Toolset::fromExecutable(*executable);

    Context host = Context::never();
    if (isPronunciationLauncher(*executable)) {
        cancelOnTerminationRequest(host);
        auto ran = phonetta(toolset, host);
        if (!ran) {
            platform::writeStandardError(ran.error().text + "\n");
            return 1;
        }
        return 0;
    }
    // A request to end (a ^C at the installer's terminal, the terminal
    // closing, a kill) reaches setup as it reaches the other roles: its
    // children stop and its temporary files and folders go before it ends.
    cancelOnTerminationRequest(host);
    if (argc > 1 && isSetupArgument(argv[1])) {
        int code = setup(toolset, *executable, argv[1], host);
        if (host.done()) platform::endAsRequested();
        return code;
    }
    serve(toolset, host);
    return 0;
}
