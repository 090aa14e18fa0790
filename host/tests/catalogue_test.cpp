/*
 * Tests how a Whisper model is recognised as installed and how it is fetched when it is not. Each
 * case works in an Install, a temporary folder with its own settings and toolset, and puts a file,
 * folder or pipe where the model belongs. The status tests then ask for the verdict; the install
 * tests run the download, against a local Mirror where a request is expected or must be ruled out,
 * and look at the result, the progress lines caught by Written and what is left on disk.
 */
#include "models/catalogue.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "models/download.h"
#include "mirror.h"
#include "test_support.h"

namespace murmelo {
namespace {

// A file of the given size that starts with the given bytes; the rest is a
// hole, so the real model sizes cost no disk.
void writeSparse(const fs::path& path, std::string_view start, std::int64_t size) {
    fs::create_directories(path.parent_path());
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // The ASSERT macros return from the function they stand in, so this helper must return void,
    // and a failure here ends the helper but not the calling test.
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
    // Sets the exact length after the start is written: a longer size is filled with a hole that
    // reads as zeros.
    ASSERT_EQ(::ftruncate(fd, size), 0);
    ::close(fd);
}

// An install folder of its own: the bin folder and the data folder beside it.
struct Install {
    TempDir root;
    Settings settings = buildSettings();
    Toolset toolset;

    // The default address is port 1 of this machine, so a test that gives no mirror reaches no
    // outside server. The base is set before the toolset is built from the settings.
    explicit Install(std::string modelBase = "http://127.0.0.1:1/models/") {
        settings.modelBase = std::move(modelBase);
        toolset = Toolset::fromExecutable((root.path() / "bin" / "murmelo").string(), settings);
    }
    // The name must be in the catalogue, because the lookup's result is dereferenced at once.
    fs::path modelFile(std::string_view name) const { return modelPath(toolset, *findModel(toolset, name)); }
};

// ---- the installed test

TEST(Status, RightSizeAndMagicOnlyCountAsInstalled) {
    struct Case {
        const char* name;
        std::optional<std::string> start;  // nullopt: a folder under the name
        // Added to the catalogue's size for the model, so -1 gives a file one byte short.
        std::int64_t sizeChange;
        bool installed;
    };
    // The accepted start, "lmgg", is the number 0x67676d6c stored low byte first. The zero start
    // becomes an empty string, since the literal ends at its first zero byte, but the hole
    // supplies the same four zeros. Other content after the magic still counts as installed:
    // status does not hash the file.
    const Case cases[] = {
        {"right size, magic", "lmgg", 0, true},
        {"right size, other content after the magic", "lmggxyz", 0, true},
        {"magic in the other byte order", "ggml", 0, false},
        {"no magic", "\0\0\0\0", 0, false},
        {"one byte short", "lmgg", -1, false},
        {"one byte long", "lmgg", +1, false},
        {"a folder under the name", std::nullopt, 0, false},
    };
    for (const char* model : {"small.en", "medium.en", "large-v3", "test-fixture"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(model) + ": " + c.name);
            // A new folder for each case, so that a file or folder from the case before cannot
            // stand in the way.
            Install install;
            const CatalogueEntry* entry = findModel(install.toolset, model);
            // Comes before modelFile, which dereferences the same lookup.
            ASSERT_NE(entry, nullptr);
            fs::path path = install.modelFile(model);
            if (c.start)
                writeSparse(path, *c.start, entry->spec.size + c.sizeChange);
            else
                fs::create_directories(path / "inside");
            EXPECT_EQ(status(install.toolset, model), c.installed);
        }
    }
}

TEST(Status, MissingFilesPipesAndForeignNamesAreNotInstalled) {
    Install install;
    EXPECT_FALSE(status(install.toolset, "medium.en"));  // no data folder at all
    fs::create_directories(install.toolset.modelsDir());
    EXPECT_FALSE(status(install.toolset, "medium.en"));  // an empty models folder
    // A pipe under the name must not hang the test.
    ASSERT_EQ(mkfifo(install.modelFile("small.en").c_str(), 0600), 0);
    // Opening a pipe to read normally waits for a writer, and none ever comes here, so the answer
    // has to be found without such an open.
    EXPECT_FALSE(status(install.toolset, "small.en"));
    // Names match exactly: a change of case, a dot for the hyphen or a trailing space makes a
    // different name.
    for (const char* name : {"", "tiny", "Small.en", "MEDIUM.EN", "large.v3", "medium.en "})
        EXPECT_FALSE(status(install.toolset, name)) << name;
}

// ---- install

struct Written {
    std::vector<std::string> lines;
    std::function<void(std::string_view)> writer() {
        // Copies the text, since a view may not outlive the call. The function holds a pointer to
        // this object, which must stay in place while it is used.
        return [this](std::string_view line) { lines.emplace_back(line); };
    }
};

TEST(Install, NamesOutsideTheCatalogueFailAndCreateNothing) {
    for (const char* name : {"", "tiny", "Small.en", "MEDIUM.EN", "large.v3", "medium.en "}) {
        SCOPED_TRACE(name);
        Install install;
        Written written;
        // The namespace is spelled out because the local variable install hides the function.
        auto result = murmelo::install(install.toolset, Context::never(), name, written.writer());
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text, "unsupported Whisper model");
        EXPECT_TRUE(written.lines.empty());
        // Even the data folder is absent, so the name is refused before anything is made on disk.
        EXPECT_FALSE(fs::exists(install.toolset.dataDir));
    }
}

TEST(Install, AnInstalledModelIsLeftAloneAndNothingIsWritten) {
    Mirror mirror;
    Install install(mirror.modelBase());
    fs::path path = install.modelFile("medium.en");
    // Beyond the magic this file is all zeros, so it passes by size and magic but not by digest.
    // Install's default check must accept it.
    writeSparse(path, "lmgg", findModel(install.toolset, "medium.en")->spec.size);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    Written written;
    auto result = murmelo::install(install.toolset, Context::never(), "medium.en", written.writer());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_TRUE(written.lines.empty());
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    // A file swapped in by a rename would have another inode; one rewritten in place would keep
    // the inode but get a new modification time. Both are compared.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(mirror.requests("/models/ggml-medium.en-q5_0.bin"), 0);
}

TEST(Install, DownloadsIntoAFreshModelsFolder) {
    Mirror mirror;
    Install install(mirror.modelBase());
    Written written;
    auto result = murmelo::install(install.toolset, Context::never(), "test-fixture", written.writer());
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(written.lines, std::vector<std::string>{"Downloading ggml-test-fixture.bin\u2026\n"});
    EXPECT_EQ(readFile(install.modelFile("test-fixture")), fixtureBytes());
    struct stat info {};
    for (const fs::path& folder : {install.toolset.dataDir, install.toolset.modelsDir()}) {
        ASSERT_EQ(::stat(folder.c_str(), &info), 0);
        // The mask drops the file type and keeps the permission and special bits, so both new
        // folders must be open to their owner alone.
        EXPECT_EQ(info.st_mode & 07777, 0700u) << folder;
    }
    EXPECT_EQ(mirror.requests("/models/ggml-test-fixture.bin"), 1);
    EXPECT_TRUE(status(install.toolset, "test-fixture"));
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.toolset.modelsDir()))
        names.push_back(entry.path().filename().string());
    // The model is the only entry, so no partial download stays behind.
    EXPECT_EQ(names, std::vector<std::string>{"ggml-test-fixture.bin"});
}

TEST(Install, RemovesPartialDownloadsOfKilledHostsButNotLiveOnes) {
    Mirror mirror;
    Install install(mirror.modelBase());
    fs::create_directories(install.toolset.modelsDir());
    auto stale = install.toolset.modelsDir() / ".download-123";
    auto live = install.toolset.modelsDir() / ".download-456";
    writeFile(stale, "partial");
    writeFile(live, "partial");
    // A live download refreshes its partial file every minute; one left
    // unchanged for two hours has none behind it.
    fs::last_write_time(stale, fs::file_time_type::clock::now() - std::chrono::hours(2));
    // Two minutes is past the one-minute refresh, so a download that is slightly late must still
    // count as live. The two ages only bracket the limit; its exact value is not tested.
    fs::last_write_time(live, fs::file_time_type::clock::now() - std::chrono::minutes(2));
    // An empty writer is accepted: the download runs without progress lines.
    auto result = murmelo::install(install.toolset, Context::never(), "test-fixture", {});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_FALSE(fs::exists(stale));
    EXPECT_TRUE(fs::exists(live));
}

TEST(Install, ReplacesAFileThatIsNotInstalled) {
    Mirror mirror;
    Install install(mirror.modelBase());
    writeFile(install.modelFile("test-fixture"), fixtureBytes().substr(0, 4095));
    // Makes sure the cut file counts as missing; otherwise install would return early and the test
    // would show nothing about replacing.
    ASSERT_FALSE(status(install.toolset, "test-fixture"));
    auto result = murmelo::install(install.toolset, Context::never(), "test-fixture", {});
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(readFile(install.modelFile("test-fixture")), fixtureBytes());
}

TEST(Install, AFailedDownloadLeavesAnEarlierFileUntouched) {
    Mirror mirror;
    Install install(mirror.modelBase());
    // The mirror does not have the real models: it answers 404.
    fs::path path = install.modelFile("small.en");
    writeFile(path, "an earlier, truncated download");
    Written written;
    auto result = murmelo::install(install.toolset, Context::never(), "small.en", written.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "download returned HTTP 404");
    EXPECT_EQ(written.lines, std::vector<std::string>{"Downloading ggml-small.en-q5_1.bin\u2026\n"});
    // The old file keeps its bytes, so a download may take its place only after it has succeeded.
    EXPECT_EQ(readFile(path), "an earlier, truncated download");
    // A 404 is final: one request and no retry.
    EXPECT_EQ(mirror.requests("/models/ggml-small.en-q5_1.bin"), 1);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(install.toolset.modelsDir()))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"ggml-small.en-q5_1.bin"});
}

TEST(Install, AModelsFolderThatCannotBeMadeFailsWithThePlatformWords) {
    Install install;
    // With a regular file at the data folder's path, no models folder can be made below it.
    writeFile(install.toolset.dataDir, "a file where the data folder belongs");
    Written written;
    auto result = murmelo::install(install.toolset, Context::never(), "medium.en", written.writer());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "mkdir " + install.toolset.modelsDir().string() + ": not a directory");
    // The folder is made before the download is announced, so this failure writes no line.
    EXPECT_TRUE(written.lines.empty());
}

}  // namespace
}  // namespace murmelo
