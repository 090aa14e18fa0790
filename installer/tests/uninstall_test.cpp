// The removal script as written: where, with which mode, and that no path
// can break out of its quoting. Running it is tested end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "uninstall.h"

namespace fs = std::filesystem;
using namespace murmelo::installer;

namespace {

class Uninstaller : public ::testing::Test {
protected:
    void SetUp() override {
        auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        home = fs::temp_directory_path() / ("uninstall-test-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(home);
        fs::create_directories(home);
    }
    void TearDown() override { fs::remove_all(home); }

    std::string read(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    fs::path home;
};

TEST_F(Uninstaller, IsWrittenBesideTheRootAsAnExecutableOfItsOwner) {
    fs::path root = home / "Rozuvaz for Veroka" / "whisper-native";
    fs::create_directories(root);
    ASSERT_TRUE(registerUninstaller(root));
    fs::path script = home / "Rozuvaz for Veroka" / "uninstall-whisper";
    EXPECT_EQ(uninstallerPath(root), script);
    struct stat info {};
    ASSERT_EQ(::stat(script.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
    std::string text = read(script);
    EXPECT_TRUE(text.starts_with("#!/bin/sh\n# DisplayName: Rozuvaz for Veroka · Whisper\n# Publisher: Quorvane\n"
                                 "# InstallLocation: " + root.string() + "\n# UninstallString: '" + script.string() +
                                 "'\n"));

    // Written again, it is replaced in one piece and nothing else remains.
    ASSERT_TRUE(registerUninstaller(root));
    EXPECT_EQ(read(script), text);
    int entries = 0;
    for ([[maybe_unused]] const auto& item : fs::directory_iterator(home / "Rozuvaz for Veroka")) ++entries;
    EXPECT_EQ(entries, 2);
}

TEST_F(Uninstaller, FailureNamesTheStep) {
    // The folder for the script is a file: nothing can be written there.
    std::ofstream(home / "Rozuvaz for Veroka") << "in the way";
    auto result = registerUninstaller(home / "Rozuvaz for Veroka" / "whisper-native");
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with("register uninstall entry: ")) << result.error().text;
}

TEST_F(Uninstaller, PathsStayQuotedWhateverTheyHold) {
    fs::path root = home / "it's {SCRIPT} $(touch pwned) `x`\n# fake\nrm -rf ~" / "whisper-native";
    std::string text = uninstallScript(root, uninstallerPath(root));
    // Each line of the path lies inside single quotes or a comment.
    EXPECT_NE(text.find("root='" + home.string() + "/it'\\''s {SCRIPT} $(touch pwned) `x`\n# fake\nrm -rf ~/whisper-native'"),
              std::string::npos);
    EXPECT_NE(text.find("# InstallLocation: " + home.string() + "/it's {SCRIPT} $(touch pwned) `x`?# fake?rm -rf ~"),
              std::string::npos);
}

TEST_F(Uninstaller, KeptManifestsStayQuotedWhateverTheyHold) {
    fs::path root = home / "Rozuvaz for Veroka" / "whisper-native";
    std::string text = uninstallScript({.root = root,
                                        .namedRoot = root,
                                        .script = uninstallerPath(root),
                                        .whisperManifest = "{\"path\":\"it's $(touch pwned)\n{ROOT}\"}",
                                        .pronunciationManifest = ""});
    EXPECT_NE(text.find("kept_whisper='{\"path\":\"it'\\''s $(touch pwned)\n{ROOT}\"}'\n"), std::string::npos);
    EXPECT_NE(text.find("kept_pronunciation=''\n"), std::string::npos);
}

// Setup's folders are recorded one shell word each, so that the removal
// finds them whatever environment it runs in.
TEST_F(Uninstaller, SetupsFoldersAreRecordedOneWordEach) {
    fs::path root = home / "Rozuvaz for Veroka" / "whisper-native";
    struct Case {
        std::vector<fs::path> folders;
        std::string words;
    } cases[] = {
        {{}, "set -- \n"},
        {{"/c/google-chrome/NativeMessagingHosts", "/c/chromium/NativeMessagingHosts"},
         "set -- '/c/google-chrome/NativeMessagingHosts' '/c/chromium/NativeMessagingHosts'\n"},
        {{"/it's $(touch pwned)\n{ROOT} `x`/a b"}, "set -- '/it'\\''s $(touch pwned)\n{ROOT} `x`/a b'\n"},
    };
    for (const auto& item : cases) {
        std::string text = uninstallScript({.root = root,
                                            .namedRoot = root,
                                            .script = uninstallerPath(root),
                                            .whisperManifest = "",
                                            .pronunciationManifest = "",
                                            .hostFolders = item.folders});
        EXPECT_NE(text.find("\n" + item.words), std::string::npos) << item.words;
    }
}

}  // namespace
