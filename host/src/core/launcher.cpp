#include "core/launcher.h"

#include "core/leftovers.h"
#include "core/process.h"
#include "platform/platform.h"

namespace murmelo {

bool isPronunciationLauncher(std::string_view executablePath) {
    auto separator = executablePath.find_last_of("/\\");
    std::string_view name = separator == std::string_view::npos ? executablePath : executablePath.substr(separator + 1);
    // A drive part ("C:phonetta.exe") is not part of the name.
    if (separator == std::string_view::npos && name.size() >= 2 && name[1] == ':') name.remove_prefix(2);
    if (name.size() >= 4 && name.substr(name.size() - 4) == ".exe") name.remove_suffix(4);
    return name == "phonetta";
}

std::vector<std::string> assessorArguments(const Toolset& toolset, bool check) {
    std::vector<std::string> arguments{"-I", (toolset.binDir / "assess.py").string(), "--model",
                                       toolset.pronunciationModel().string()};
    if (check) arguments.push_back("--check");
    return arguments;
}

Status phonetta(const Toolset& toolset, const Context& context) {
    auto interpreter = toolset.runtimeDir() / platform::runtimeInterpreter();
    // Folders of assessors that were killed before they could remove them;
    // one lives only while its converter runs, 15 seconds at most.
    removeLeftovers(platform::temporaryFolder(), assessorFolderPrefix, std::chrono::minutes(5));
    Command assessor = command(context, interpreter.string(), assessorArguments(toolset, false));
    // A request to end the launcher reaches the assessor, which then removes
    // its private folder; the launcher's own grace is longer.
    assessor.endGrace = std::chrono::seconds(2);
    // The request and the reply pass between Chrome and the assessor unread.
    assessor.input = ChildStream::hostInput();
    assessor.output = ChildStream::hostOutput();
    assessor.error = ChildStream::hostError();
    return assessor.run();
}

}  // namespace murmelo
