#include <gtest/gtest.h>

#include <filesystem>

#include "core/launcher.h"
#include "test_support.h"
#include "core/toolset.h"

namespace murmelo {
namespace {

TEST(Entry, LauncherRoleIsChosenByTheExactFileName) {
    struct Case {
        const char* path;
        bool launcher;
    } cases[] = {
        {"/opt/bin/phonetta", true},
        {"/opt/bin/phonetta.exe", true},
        {"C:\\Users\\a\\bin\\phonetta.exe", true},
        {"phonetta", true},
        {"/opt/bin/Phonetta.exe", false},
        {"/opt/bin/phonetta.EXE", false},
        {"/opt/bin/PHONETTA.EXE", false},
        {"/opt/bin/murmelo", false},
        {"/opt/bin/murmelo.exe", false},
        {"/opt/bin/phonetta.exe.exe", false},
        {"/opt/bin/xphonetta", false},
        {"/opt/phonetta/murmelo", false},
        {".exe", false},
    };
    for (const auto& c : cases) EXPECT_EQ(isPronunciationLauncher(c.path), c.launcher) << c.path;
}

TEST(Entry, FoldersComeFromTheExecutablePath) {
    struct Case {
        const char* executable;
        const char* bin;
        const char* data;
    } cases[] = {
        {"/home/u/.local/share/Rozuvaz for Veroka/whisper-native/bin-b5907-ipa-v1/murmelo",
         "/home/u/.local/share/Rozuvaz for Veroka/whisper-native/bin-b5907-ipa-v1",
         "/home/u/.local/share/Rozuvaz for Veroka/whisper-native/data"},
        {"/murmelo", "/", "/data"},
        {"/bin/murmelo", "/bin", "/data"},
    };
    for (const auto& c : cases) {
        auto toolset = Toolset::fromExecutable(c.executable);
        EXPECT_EQ(toolset.binDir, c.bin);
        EXPECT_EQ(toolset.dataDir, c.data);
    }
}

// A bin folder with the host under a given name and a stand-in interpreter
// where the private runtime's would be.
class Launcher : public ::testing::Test {
protected:
    std::filesystem::path install(const std::string& name, const std::string& interpreter) {
        auto bin = dir_.path() / "Rozuvaz for Veroka" / "bin";
        std::filesystem::create_directories(bin);
        auto host = bin / name;
        std::filesystem::copy_file(HOST_BINARY, host, std::filesystem::copy_options::overwrite_existing);
        if (!interpreter.empty())
            writeFile(bin / "ipa-runtime" / "python" / "bin" / "python3", "#!/bin/sh\n" + interpreter + "\n", true);
        return host;
    }
    TempDir dir_;
};

TEST_F(Launcher, HandlesPassThroughUntouched) {
    auto host = install("phonetta", R"(printf '%s|' "$@" >&2; cat)");
    std::string request = frameOf(R"({"variants":["kæt"],"audio":""})") + std::string("\0\xff\r\n", 4);
    auto result = runProgram(host.string(), {"chrome-extension://x/", "--setup"}, request);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, request);
    // The assessor is told which installed model to load: the one this build installs.
    auto model = host.parent_path().parent_path() / "data" / "models" / SHIPPED_PRONUNCIATION_MODEL_FILE;
    EXPECT_EQ(result.error, "-I|" + (host.parent_path() / "assess.py").string() + "|--model|" + model.string() + "|");
}

TEST_F(Launcher, NonZeroStatusEndsWithCodeOneAndOneLine) {
    auto host = install("phonetta.exe", "echo assessor-said >&2; exit 2");
    auto result = runProgram(host.string(), {}, "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.error, "assessor-said\nexit status 2\n");
}

TEST_F(Launcher, MissingRuntimeIsAStartFailure) {
    auto host = install("phonetta", "");
    auto result = runProgram(host.string(), {}, "");
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.error.find("no such file or directory\n"), std::string::npos) << result.error;
    EXPECT_EQ(std::count(result.error.begin(), result.error.end(), '\n'), 1);
}

TEST_F(Launcher, OtherNamesServe) {
    for (const char* name : {"PHONETTA.EXE", "phonetta.EXE", "Phonetta", "murmelo"}) {
        auto host = install(name, "echo launched; exit 0");
        auto result = runProgram(host.string(), {}, frameOf(R"({"type":"status"})"));
        EXPECT_EQ(result.exitCode, 0) << name;
        EXPECT_EQ(result.output, frameOf(R"({"installed":[]})")) << name;
    }
}

}  // namespace
}  // namespace murmelo
