#include "platform/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "test_support.h"

namespace murmelo {
namespace {

unsigned permissions(const fs::path& path) {
    struct stat info;
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

std::string readAll(platform::File& file) {
    std::string content;
    char chunk[4];
    while (true) {
        auto got = file.read(chunk, sizeof chunk);
        if (!got) {
            ADD_FAILURE() << platform::errorText(got.error());
            return content;
        }
        if (*got == 0) return content;
        content.append(chunk, *got);
    }
}

TEST(PlatformFile, WritesReadsAndDescribesAFile) {
    TempDir folder;
    auto path = folder.path() / "file";
    auto created = platform::createExclusive(path, 0600);
    ASSERT_TRUE(created) << platform::errorText(created.error());
    ASSERT_TRUE(created->writeAll("hello, file"));
    ASSERT_TRUE(created->setMode(0640));
    auto info = created->info();
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isRegular);
    EXPECT_FALSE(info->isFolder);
    EXPECT_EQ(info->size, 11);
    ASSERT_TRUE(created->close());
    EXPECT_FALSE(created->isOpen());
    EXPECT_EQ(permissions(path), 0640u);

    auto reader = platform::openForReading(path);
    ASSERT_TRUE(reader);
    char word[4];
    auto got = reader->readAt(word, sizeof word, 7);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string_view(word, *got), "file");
    // A read at an offset leaves the position at the start.
    EXPECT_EQ(readAll(*reader), "hello, file");
}

// The error numbers the callers tell apart, and the ones they word.
TEST(PlatformFile, FailuresCarryTheSystemsErrorNumber) {
    struct Case {
        const char* name;
        std::function<platform::SystemStatus(const fs::path&)> call;
        platform::ErrorNumber error;
    };
    auto statusOf = [](auto result) -> platform::SystemStatus {
        if (!result) return std::unexpected(result.error());
        return {};
    };
    using platform::createExclusive, platform::fileInfo, platform::makeFolder, platform::openForReading;
    using platform::removeFile, platform::renameOver, platform::touch;
    const Case cases[] = {
        {"create over a file", [&](const fs::path& r) { return statusOf(createExclusive(r / "file", 0600)); }, EEXIST},
        {"make an existing folder", [](const fs::path& r) { return makeFolder(r / "folder"); }, EEXIST},
        {"make below a missing folder", [](const fs::path& r) { return makeFolder(r / "missing" / "f"); }, ENOENT},
        {"open a missing file", [&](const fs::path& r) { return statusOf(openForReading(r / "missing")); }, ENOENT},
        {"look at a missing file", [&](const fs::path& r) { return statusOf(fileInfo(r / "missing")); }, ENOENT},
        {"rename a missing file", [](const fs::path& r) { return renameOver(r / "missing", r / "file"); }, ENOENT},
        {"rename a file over a folder", [](const fs::path& r) { return renameOver(r / "file", r / "folder"); }, EISDIR},
        {"remove a missing file", [](const fs::path& r) { return removeFile(r / "missing"); }, ENOENT},
        {"touch a missing file", [](const fs::path& r) { return touch(r / "missing"); }, ENOENT},
    };
    for (const auto& c : cases) {
        TempDir root;
        writeFile(root.path() / "file", "content");
        fs::create_directory(root.path() / "folder");
        auto result = c.call(root.path());
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error(), c.error) << c.name << ": " << platform::errorText(result.error());
        EXPECT_EQ(readFile(root.path() / "file"), "content") << c.name;
    }
}

TEST(PlatformFile, MakesPrivateFoldersAndRenamesOverFiles) {
    TempDir root;
    auto folder = root.path() / "private";
    ASSERT_TRUE(platform::makeFolder(folder));
    EXPECT_EQ(permissions(folder), 0700u);
    auto info = platform::fileInfo(folder);
    ASSERT_TRUE(info);
    EXPECT_TRUE(info->isFolder);

    writeFile(folder / "new", "new");
    writeFile(folder / "old", "old");
    ASSERT_TRUE(platform::renameOver(folder / "new", folder / "old"));
    EXPECT_EQ(readFile(folder / "old"), "new");
    ASSERT_TRUE(platform::removeFile(folder / "old"));
    EXPECT_FALSE(fs::exists(folder / "old"));
}

TEST(PlatformFile, ARenameToANewNameNeverReplaces) {
    TempDir root;
    auto staged = root.path() / "staged";
    ASSERT_TRUE(platform::makeFolder(staged));
    writeFile(staged / "murmelo", "host");
    // Not over a folder, even an empty one, nor over a file.
    ASSERT_TRUE(platform::makeFolder(root.path() / "empty"));
    writeFile(root.path() / "file", "file");
    for (const char* taken : {"empty", "file"}) {
        auto renamed = platform::renameNoReplace(staged, root.path() / taken);
        ASSERT_FALSE(renamed) << taken;
        EXPECT_EQ(renamed.error(), EEXIST) << taken;
    }
    ASSERT_TRUE(platform::renameNoReplace(staged, root.path() / "bin"));
    EXPECT_EQ(readFile(root.path() / "bin" / "murmelo"), "host");
    EXPECT_FALSE(fs::exists(staged));
}

// Also run with every renameat2 answering EINVAL, as on NFS or CIFS, where the
// fallback must keep the same promise.
TEST(RenameNoReplace, MovesFilesAndFoldersOnlyToAFreeNameAndLeavesTheTakenOnesAlone) {
    struct Case {
        const char* name;
        bool sourceIsFolder;
        std::function<void(const fs::path&)> take;  // makes the destination; nothing when empty
        int expected;                               // 0: moved
    };
    const std::vector<Case> cases = {
        {"folder to a free name", true, {}, 0},
        {"file to a free name", false, {}, 0},
        {"folder over an empty folder", true, [](const fs::path& to) { fs::create_directory(to); }, EEXIST},
        {"folder over a full folder", true,
         [](const fs::path& to) { fs::create_directory(to); writeFile(to / "theirs", "theirs"); }, EEXIST},
        {"folder over a file", true, [](const fs::path& to) { writeFile(to, "theirs"); }, EEXIST},
        {"file over a file", false, [](const fs::path& to) { writeFile(to, "theirs"); }, EEXIST},
        {"file over an empty folder", false, [](const fs::path& to) { fs::create_directory(to); }, EEXIST},
        {"folder over a link", true,
         [](const fs::path& to) { fs::create_directory_symlink("/nonexistent", to); }, EEXIST},
    };
    for (const auto& c : cases) {
        TempDir root;
        auto from = root.path() / "staged";
        auto to = root.path() / "place";
        if (c.sourceIsFolder) {
            ASSERT_TRUE(platform::makeFolder(from));
            writeFile(from / "murmelo", "ours");
        } else {
            writeFile(from, "ours");
        }
        if (c.take) c.take(to);
        auto before = fs::symlink_status(to).type();
        auto renamed = platform::renameNoReplace(from, to);
        if (c.expected == 0) {
            ASSERT_TRUE(renamed) << c.name << ": " << platform::errorText(renamed.error());
            EXPECT_EQ(readFile(c.sourceIsFolder ? to / "murmelo" : to), "ours") << c.name;
            EXPECT_FALSE(fs::exists(fs::symlink_status(from))) << c.name;
            continue;
        }
        ASSERT_FALSE(renamed) << c.name;
        EXPECT_EQ(renamed.error(), c.expected) << c.name;
        // Both names hold what they held.
        EXPECT_EQ(readFile(c.sourceIsFolder ? from / "murmelo" : from), "ours") << c.name;
        EXPECT_EQ(fs::symlink_status(to).type(), before) << c.name;
        if (fs::is_regular_file(fs::symlink_status(to))) {
            EXPECT_EQ(readFile(to), "theirs") << c.name;
        }
        if (fs::is_directory(fs::symlink_status(to))) {
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(to)) names.push_back(entry.path().filename().string());
            EXPECT_EQ(names.size(), c.name == std::string("folder over a full folder") ? 1u : 0u) << c.name;
        }
    }
}

// Sets an environment variable for one scope, or unsets it for nullptr.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) saved_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedVariable() { saved_ ? ::setenv(name_, saved_->c_str(), 1) : ::unsetenv(name_); }

private:
    const char* name_;
    std::optional<std::string> saved_;
};

TEST(PlatformEnvironment, TheDataFolderIsAnAbsoluteXdgDataHomeElseInAnAbsoluteHome) {
    struct Case {
        const char* dataHome;
        const char* home;
        std::optional<std::string> folder;
    };
    const Case cases[] = {
        {"/data", "/home/u", "/data"},
        {"/data", nullptr, "/data"},
        {nullptr, "/home/u", "/home/u/.local/share"},
        {"", "/home/u", "/home/u/.local/share"},
        {"relative", "/home/u", "/home/u/.local/share"},
        {"relative", "also-relative", std::nullopt},
        {nullptr, nullptr, std::nullopt},
        {"", "", std::nullopt},
        {"C:", nullptr, std::nullopt},
    };
    for (const auto& item : cases) {
        ScopedVariable dataHome("XDG_DATA_HOME", item.dataHome);
        ScopedVariable home("HOME", item.home);
        auto folder = platform::localDataFolder();
        EXPECT_EQ(folder ? std::optional<std::string>(folder->string()) : std::nullopt, item.folder)
            << (item.dataHome ? item.dataHome : "(unset)") << " " << (item.home ? item.home : "(unset)");
    }
}

TEST(PlatformEnvironment, AGraphicalSessionIsADisplayOrAWaylandDisplay) {
    ScopedVariable display("DISPLAY", nullptr);
    ScopedVariable wayland("WAYLAND_DISPLAY", nullptr);
    EXPECT_FALSE(platform::hasGraphicalSession());
    {
        ScopedVariable empty("DISPLAY", "");
        EXPECT_FALSE(platform::hasGraphicalSession());
    }
    {
        ScopedVariable x("DISPLAY", ":0");
        EXPECT_TRUE(platform::hasGraphicalSession());
    }
    ScopedVariable w("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_TRUE(platform::hasGraphicalSession());
}

TEST(PlatformFile, TouchMakesAFileTheNewest) {
    TempDir root;
    auto path = root.path() / "entry.json";
    writeFile(path, "[]");
    auto past = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(path, past);
    ASSERT_TRUE(platform::touch(path));
    EXPECT_GT(fs::last_write_time(path), past + std::chrono::hours(23));
    EXPECT_EQ(readFile(path), "[]");
}

TEST(PlatformFile, APipeWithoutWriterReadsAsTheEnd) {
    TempDir root;
    auto path = root.path() / "pipe";
    ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    auto file = platform::openNonBlockingForReading(path);
    ASSERT_TRUE(file) << platform::errorText(file.error());
    auto info = file->info();
    ASSERT_TRUE(info);
    EXPECT_FALSE(info->isRegular);
    EXPECT_EQ(readAll(*file), "");
}

TEST(PlatformPipe, TheReadEndSeesTheBytesThenTheEnd) {
    auto pipe = platform::makePipe();
    ASSERT_TRUE(pipe);
    ASSERT_TRUE(pipe->writeEnd.writeAll("through the pipe"));
    ASSERT_TRUE(pipe->writeEnd.close());
    EXPECT_EQ(readAll(pipe->readEnd), "through the pipe");
}

TEST(PlatformMemory, CommittedBuffersAreZeroedAndWritableToTheirLastByte) {
    // Around the page sizes and at the largest request body; the large ones
    // are laid out in huge pages where the system allows.
    constexpr std::size_t huge = std::size_t{2} << 20;
    for (std::size_t size : {std::size_t{1}, std::size_t{4097}, huge - 1, huge, huge + 1, std::size_t{33654433}}) {
        platform::CommittedBuffer buffer(size);
        ASSERT_TRUE(buffer) << size;
        ASSERT_GE(buffer.size(), size);
        char* bytes = buffer.data();
        for (std::size_t at = 0; at < size; at += 4093) ASSERT_EQ(bytes[at], 0) << at;
        EXPECT_EQ(bytes[size - 1], 0);
        std::memset(bytes, 'x', size);
        platform::CommittedBuffer moved(std::move(buffer));
        EXPECT_FALSE(buffer);
        EXPECT_EQ(moved.data()[size - 1], 'x');
    }
}

TEST(PlatformRandom, NumbersDiffer) { EXPECT_NE(platform::randomNumber(), platform::randomNumber()); }

TEST(Files, FailuresNameTheOperationAndThePath) {
    EXPECT_EQ(fileError("open", "/no/such", ENOENT).text, "open /no/such: no such file or directory");
    EXPECT_TRUE(fileError("open", "/no/such", ENOENT).is(ErrorKind::NotFound));
    EXPECT_TRUE(fileError("open", "/no/such", EACCES).is(ErrorKind::Failed));
    TempDir root;
    auto path = root.path() / "taken";
    writeFile(path, "before");
    const std::uint8_t bytes[] = {'a', 'b'};
    auto written = writePrivateFile(path, bytes);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "open " + path.string() + ": file exists");
    EXPECT_EQ(readFile(path), "before");
    auto read = readWholeFile(root.path() / "missing");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text, "open " + (root.path() / "missing").string() + ": no such file or directory");
}

TEST(Files, APrivateFileReadsBackWhole) {
    TempDir root;
    std::vector<std::uint8_t> bytes(200000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
    auto path = root.path() / "recording";
    ASSERT_TRUE(writePrivateFile(path, bytes));
    EXPECT_EQ(permissions(path), 0600u);
    auto content = readWholeFile(path);
    ASSERT_TRUE(content);
    EXPECT_EQ(*content, std::string(bytes.begin(), bytes.end()));
}

TEST(Files, OnlyRegularFilesAreReadWhole) {
    TempDir root;
    // A pipe with no writer would block a plain open for ever.
    auto fifo = root.path() / "entry.json";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    auto fromPipe = readWholeFile(fifo);
    ASSERT_FALSE(fromPipe);
    EXPECT_EQ(fromPipe.error().text, "read " + fifo.string() + ": not a regular file");
    auto fromFolder = readWholeFile(root.path());
    EXPECT_FALSE(fromFolder);
}

TEST(Files, TemporaryThingsAreGoneOnTheWayOut) {
    TempDir root;
    fs::path folderPath, filePath, keptPath;
    {
        auto folder = WorkFolder::create(root.path(), "work-");
        ASSERT_TRUE(folder);
        folderPath = folder->path();
        EXPECT_EQ(permissions(folderPath), 0700u);
        writeFile(folderPath / "inside", "x");

        auto file = TemporaryFile::create(root.path(), ".write-");
        ASSERT_TRUE(file);
        filePath = file->path();
        EXPECT_EQ(permissions(filePath), 0600u);

        auto kept = TemporaryFile::create(root.path(), ".write-");
        ASSERT_TRUE(kept);
        ASSERT_TRUE(kept->file().writeAll("kept"));
        ASSERT_TRUE(kept->close());
        keptPath = root.path() / "kept";
        ASSERT_TRUE(kept->renameOver(keptPath));
    }
    EXPECT_FALSE(fs::exists(folderPath));
    EXPECT_FALSE(fs::exists(filePath));
    EXPECT_EQ(readFile(keptPath), "kept");
    EXPECT_EQ(std::distance(fs::directory_iterator(root.path()), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace murmelo
