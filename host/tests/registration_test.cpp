/*
 * Checks that the native messaging manifests are written with exact bytes, in the right folders
 * and with private modes, and that failures carry usable messages. The folder and registration
 * tests steer the code through XDG_CONFIG_HOME and HOME, which ScopedVariable changes and
 * restores, so they must not run at the same time as others in one process. The Registration
 * fixture supplies a temporary tree in which registerHost writes beside the executable first and
 * for the browsers afterwards. The last tests fix the wording of the download messages.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "core/toolset.h"
#include "platform/platform.h"
#include "setup/progress.h"
#include "setup/registration.h"
#include "setup/runtime.h"
#include "test_support.h"

namespace murmelo {
namespace {

// Sets an environment variable for one test and puts the old value back.
class ScopedVariable {
public:
    // The old value is copied before the change, because setenv may invalidate the pointer that
    // getenv returned. No value removes the variable, which is a different case from setting it to
    // an empty string.
    ScopedVariable(const char* name, const std::optional<std::string>& value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value)
            ::setenv(name, value->c_str(), 1);
        else
            ::unsetenv(name);
    }
    // Runs on every way out of the scope, including the early return of a failed ASSERT, so a
    // failing test does not pass its environment on to the next.
    ~ScopedVariable() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; the tests pass string
    // literals.
    const char* name_;
    // Empty means the variable did not exist before, and the destructor then removes it again.
    std::optional<std::string> old_;
};

// Returns the permission bits only, without the file type. A failed stat marks the test as failed
// but does not stop it; the zeroed struct then gives mode 0.
unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}

TEST(Manifest, BytesFollowTheWritingRules) {
    struct Case {
        const char* path;
        const char* expected;
    } cases[] = {
        {"/opt/x/murmelo",
         R"({"allowed_origins":["chrome-extension://abc/"],"description":"Rozuvaz for Veroka local speech tools",)"
         R"("name":"com.local.veroka_whisper","path":"/opt/x/murmelo","type":"stdio"})"},
        // "&" is escaped, as are "<" and ">"; the browser's reader turns them back.
        {"/home/a&b/<x>/murmelo",
         R"({"allowed_origins":["chrome-extension://abc/"],"description":"Rozuvaz for Veroka local speech tools",)"
         R"("name":"com.local.veroka_whisper","path":"/home/a\u0026b/\u003cx\u003e/murmelo","type":"stdio"})"},
        // Backslashes and quotes escaped as JSON requires; spaces kept.
        {"C:\\Users\\J \"Q\"\\murmelo.exe",
         R"({"allowed_origins":["chrome-extension://abc/"],"description":"Rozuvaz for Veroka local speech tools",)"
         R"("name":"com.local.veroka_whisper","path":"C:\\Users\\J \"Q\"\\murmelo.exe","type":"stdio"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(manifest(c.path, whisperHostName, "chrome-extension://abc/"), c.expected) << c.path;
}

// An empty or relative XDG_CONFIG_HOME counts as unset and falls back to .config under HOME. A
// relative HOME is refused as well, so two relative values leave no folder and give an error.
TEST(BrowserHostFolders, FollowTheUsersConfigurationHome) {
    struct Case {
        std::optional<std::string> configHome;
        std::optional<std::string> home;
        std::optional<std::string> folder;  // nothing: no folder at all
    } cases[] = {
        {"/cfg", "/home/u", "/cfg"},
        {std::nullopt, "/home/u", "/home/u/.config"},
        {"", "/home/u", "/home/u/.config"},
        {"relative/cfg", "/home/u", "/home/u/.config"},
        {"/cfg", std::nullopt, "/cfg"},
        {std::nullopt, std::nullopt, std::nullopt},
        {"relative", "also-relative", std::nullopt},
    };
    for (const auto& c : cases) {
        // Both variables are set in each round, so no case sees the real environment or that of
        // the case before. They are restored at the end of the round.
        ScopedVariable config("XDG_CONFIG_HOME", c.configHome);
        ScopedVariable home("HOME", c.home);
        auto folders = platform::browserHostFolders();
        if (!c.folder) {
            ASSERT_FALSE(folders);
            EXPECT_EQ(folders.error().text, platform::noConfigurationFolder);
            continue;
        }
        ASSERT_TRUE(folders) << folders.error().text;
        ASSERT_EQ(folders->size(), 2u);
        EXPECT_EQ((*folders)[0], fs::path(*c.folder) / "google-chrome" / "NativeMessagingHosts");
        EXPECT_EQ((*folders)[1], fs::path(*c.folder) / "chromium" / "NativeMessagingHosts");
    }
}

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        // The space in the path must survive into the manifest. The config folder is only named
        // here, not created, so registration has to make the folders under it, and no executable
        // is placed in bin.
        bin = temp.path() / "root dir" / "bin";
        config = temp.path() / "config";
        fs::create_directories(bin);
        toolset = Toolset::fromExecutable((bin / "murmelo").string());
    }

    // Lists the paths in the order they are written, which the failure tests rely on: beside the
    // executable, then google-chrome, then chromium.
    std::vector<fs::path> manifests(const std::string& host) const {
        return {bin / (host + ".json"), config / "google-chrome" / "NativeMessagingHosts" / (host + ".json"),
                config / "chromium" / "NativeMessagingHosts" / (host + ".json")};
    }

    TempDir temp;
    fs::path bin, config;
    Toolset toolset;
};

// The executable passed in differs from the one the toolset was made from, which shows that the
// manifest's path comes from the argument and only the allowed origin from the settings.
TEST_F(Registration, WritesTheSameBytesBesideTheExecutableAndForBothBrowsers) {
    ScopedVariable configHome("XDG_CONFIG_HOME", config.string());
    std::string executable = (bin / "phonetta").string();
    ASSERT_TRUE(registerHost(toolset, executable, pronunciationHostName));
    std::string expected = manifest(executable, pronunciationHostName, toolset.settings->allowedOrigin);
    for (const auto& path : manifests(pronunciationHostName)) {
        EXPECT_EQ(readFile(path), expected) << path;
        EXPECT_EQ(modeOf(path), 0600u) << path;
    }
    // Both the innermost folder and a folder above it are checked, since each one created on the
    // way must be private.
    EXPECT_EQ(modeOf(config / "chromium" / "NativeMessagingHosts"), 0700u);
    EXPECT_EQ(modeOf(config / "google-chrome"), 0700u);
}

// The second path is four characters shorter than the first ("murmelo" after "old-murmelo"), so
// writing over the old bytes without cutting the file would leave a tail behind and fail the
// comparison.
TEST_F(Registration, RegisteringAgainLeavesOneFileWithTheSecondContent) {
    ScopedVariable configHome("XDG_CONFIG_HOME", config.string());
    for (const auto& path : manifests(whisperHostName)) writeFile(path, "{\"stale\":true} and longer than the rest");
    ASSERT_TRUE(registerHost(toolset, (bin / "old-murmelo").string(), whisperHostName));
    ASSERT_TRUE(registerHost(toolset, (bin / "murmelo").string(), whisperHostName));
    std::string expected = manifest((bin / "murmelo").string(), whisperHostName, toolset.settings->allowedOrigin);
    for (const auto& path : manifests(whisperHostName)) {
        EXPECT_EQ(readFile(path), expected) << path;
        size_t files = 0;
        // A temporary file left beside the manifest would make the count 2. The count also holds
        // for bin, because the fixture puts no executable there.
        for (const auto& entry : fs::directory_iterator(path.parent_path())) files += entry.is_regular_file();
        EXPECT_EQ(files, 1u) << path.parent_path();
    }
}

TEST_F(Registration, AFolderThatCannotBeWrittenFailsWithThePlatformsWords) {
    ScopedVariable configHome("XDG_CONFIG_HOME", config.string());
    // A file where the browser's folder belongs: no one, root included, can
    // make the folder there.
    writeFile(config / "chromium", "not a folder");
    auto registered = registerHost(toolset, (bin / "murmelo").string(), whisperHostName);
    ASSERT_FALSE(registered);
    // The message must name the place that failed and give the reason in lower case, since find
    // compares case.
    EXPECT_NE(registered.error().text.find((config / "chromium").string()), std::string::npos)
        << registered.error().text;
    EXPECT_NE(registered.error().text.find("not a directory"), std::string::npos) << registered.error().text;
    // The earlier places were written; nothing half-written is left.
    EXPECT_TRUE(fs::exists(bin / "com.local.veroka_whisper.json"));
    EXPECT_TRUE(fs::exists(config / "google-chrome" / "NativeMessagingHosts" / "com.local.veroka_whisper.json"));
}

// With neither variable set, the browser folders cannot be worked out. The manifest beside the
// executable does not need them, so it is still written before the error is returned.
TEST_F(Registration, NoConfigurationFolderFailsAfterTheManifestBesideTheExecutable) {
    ScopedVariable configHome("XDG_CONFIG_HOME", std::nullopt);
    ScopedVariable home("HOME", std::nullopt);
    auto registered = registerHost(toolset, (bin / "murmelo").string(), whisperHostName);
    ASSERT_FALSE(registered);
    EXPECT_EQ(registered.error().text, platform::noConfigurationFolder);
    EXPECT_TRUE(fs::exists(bin / "com.local.veroka_whisper.json"));
}

// The arguments are bytes done, total bytes and seconds, and a megabyte is 1,000,000 bytes:
// 149200000 bytes in 10 seconds is 14.92, shown as 14.9 MB/s. Zero seconds must show a speed of
// 0.0 rather than divide by zero. The percentage is padded to four places so the line keeps its
// layout.
TEST(Progress, LineShowsPercentMegabytesAndSpeed) {
    EXPECT_EQ(progressLine(149200000, 355216594, 10.0), "  42%  149.2 of 355.2 MB  14.9 MB/s");
    EXPECT_EQ(progressLine(0, 355216594, 0.0), "   0%  0.0 of 355.2 MB  0.0 MB/s");
    EXPECT_EQ(progressLine(105003, 105003, 0.5), " 100%  0.1 of 0.1 MB  0.2 MB/s");
}

// Sizes are whole numbers in decimal units, and one below a megabyte is given in kB: 105003 bytes
// is 105 kB, not 0 MB.
TEST(Runtime, ModelLineNamesTheSize) {
    EXPECT_EQ(downloadingPronunciation(355216594), "Downloading the pronunciation model (355 MB)\u2026");
    EXPECT_EQ(downloadingPronunciation(105003), "Downloading the pronunciation model (105 kB)\u2026");
}

}  // namespace
}  // namespace murmelo
