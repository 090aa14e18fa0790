// Unpacking hand-made archives: which names and entry types are refused, what
// is written and with which modes, and how damage is reported.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payload.h"

namespace fs = std::filesystem;
using murmelo::installer::acceptedEntryName;
using murmelo::installer::extract;

namespace {

struct Entry {
    std::string name;
    char type = '0';  // '0' file, '5' folder, '1' hard link, '2' symbolic link
    unsigned mode = 0600;
    std::string data;
    std::string link;
};

// Writes the entries as a pax tar archive, gzip-compressed unless told not to.
std::vector<std::byte> makeArchive(const std::vector<Entry>& entries, bool gzip = true) {
    archive* writer = archive_write_new();
    if (gzip) archive_write_add_filter_gzip(writer);
    archive_write_set_format_pax_restricted(writer);
    archive_write_set_bytes_in_last_block(writer, 1);
    std::vector<std::byte> bytes(1 << 20);
    size_t used = 0;
    EXPECT_EQ(archive_write_open_memory(writer, bytes.data(), bytes.size(), &used), ARCHIVE_OK);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.name.c_str());
        archive_entry_set_perm(entry, item.mode);
        archive_entry_set_mtime(entry, 1234567890, 0);
        switch (item.type) {
            case '5': archive_entry_set_filetype(entry, AE_IFDIR); break;
            case '1':
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_hardlink(entry, item.link.c_str());
                break;
            case '2':
                archive_entry_set_filetype(entry, AE_IFLNK);
                archive_entry_set_symlink(entry, item.link.c_str());
                break;
            case '3': archive_entry_set_filetype(entry, AE_IFCHR); break;
            case '6': archive_entry_set_filetype(entry, AE_IFIFO); break;
            default:
                archive_entry_set_filetype(entry, AE_IFREG);
                archive_entry_set_size(entry, static_cast<la_int64_t>(item.data.size()));
        }
        EXPECT_EQ(archive_write_header(writer, entry), ARCHIVE_OK) << item.name;
        if (item.type == '0') archive_write_data(writer, item.data.data(), item.data.size());
        archive_entry_free(entry);
    }
    EXPECT_EQ(archive_write_close(writer), ARCHIVE_OK);
    archive_write_free(writer);
    bytes.resize(used);
    return bytes;
}

// The bytes as one gzip member.
std::vector<std::byte> gzipped(const std::vector<std::byte>& raw) {
    archive* writer = archive_write_new();
    archive_write_add_filter_gzip(writer);
    archive_write_set_format_raw(writer);
    std::vector<std::byte> bytes(raw.size() + 4096);
    size_t used = 0;
    archive_write_open_memory(writer, bytes.data(), bytes.size(), &used);
    archive_entry* entry = archive_entry_new();
    archive_entry_set_filetype(entry, AE_IFREG);
    archive_write_header(writer, entry);
    archive_write_data(writer, raw.data(), raw.size());
    archive_entry_free(entry);
    archive_write_close(writer);
    archive_write_free(writer);
    bytes.resize(used);
    return bytes;
}

class Extract : public ::testing::Test {
protected:
    void SetUp() override {
        auto name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        destination = fs::temp_directory_path() / ("extract-test-" + std::to_string(::getpid()) + "-" + name);
        fs::remove_all(destination);
        fs::create_directories(destination);
    }
    void TearDown() override { fs::remove_all(destination); }

    // Every path below the destination, relative, sorted.
    std::vector<std::string> written() const {
        std::vector<std::string> paths;
        for (const auto& item : fs::recursive_directory_iterator(destination))
            paths.push_back(fs::relative(item.path(), destination).string());
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    std::string content(const std::string& name) const {
        std::ifstream in(destination / name, std::ios::binary);
        std::stringstream all;
        all << in.rdbuf();
        return all.str();
    }

    unsigned mode(const std::string& name) const {
        struct stat info {};
        EXPECT_EQ(::lstat((destination / name).c_str(), &info), 0) << name;
        return info.st_mode & 07777;
    }

    fs::path destination;
};

TEST(EntryNames, RefusesEscapesAbsoluteNamesSeparatorsAndDevices) {
    struct Case {
        const char* name;
        bool accepted;
    };
    const Case cases[] = {
        {"assess.py", true},           {"licenses/", true},          {"licenses/x.txt", true},
        {"a/../b", true},              {"./x", true},                {"a/./b//c", true},
        {"nul-notes.txt", true},       {"com10", true},              {"lpt0", true},
        {"console", true},             {"", false},                  {"../x", false},
        {"..", false},                 {"a/../../x", false},         {"/x", false},
        {"//server/x", false},         {"x:y", false},               {"C:x", false},
        {"a\\b", false},               {"..\\x", false},             {"NUL", false},
        {"nul", false},                {"com1", false},              {"COM9", false},
        {"lpt5", false},               {"CONOUT$", false},           {"conin$", false},
        {"aux", false},                {"prn", false},               {"con", false},
        {"licenses/NUL", false},       {"nul/x", false},             {"nul.txt", false},
        {"CON .txt", false},
    };
    for (const auto& item : cases) EXPECT_EQ(acceptedEntryName(item.name), item.accepted) << item.name;
}

TEST_F(Extract, RefusedNamesWriteNothing) {
    const char* refused[] = {"../x", "/x", "x:y", "a\\b", "NUL", "com1", "CONOUT$", "a/../../x", "licenses/aux"};
    for (const char* name : refused) {
        auto result = extract(makeArchive({{name, '0', 0600, "data"}}), destination);
        ASSERT_FALSE(result) << name;
        EXPECT_EQ(result.error().text, std::string("invalid packaged file name: ") + name);
        EXPECT_TRUE(written().empty()) << name;
        EXPECT_FALSE(fs::exists(destination.parent_path() / "x")) << name;
    }
}

TEST_F(Extract, StopsAtTheFirstRefusedNameKeepingEarlierFiles) {
    auto result = extract(makeArchive({{"first", '0', 0600, "1"}, {"../x", '0', 0600, "2"}, {"later", '0', 0600, "3"}}),
                          destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(written(), std::vector<std::string>{"first"});
}

TEST_F(Extract, RefusesLinksAndSpecialEntries) {
    const std::vector<Entry> refused = {
        {"link", '2', 0777, "", "/etc/passwd"},
        {"hard", '1', 0600, "", "assess.py"},
        {"device", '3', 0600, ""},
        {"fifo", '6', 0600, ""},
    };
    for (const auto& entry : refused) {
        auto result = extract(makeArchive({{"assess.py", '0', 0600, "x"}, entry}), destination);
        ASSERT_FALSE(result) << entry.name;
        EXPECT_EQ(result.error().text, "unsupported packaged file: " + entry.name);
        EXPECT_FALSE(fs::exists(fs::symlink_status(destination / entry.name))) << entry.name;
        fs::remove_all(destination);
        fs::create_directories(destination);
    }
}

TEST_F(Extract, TestsTheNameBeforeTheType) {
    auto result = extract(makeArchive({{"../escape", '2', 0777, "", "/etc"}}), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "invalid packaged file name: ../escape");
}

TEST_F(Extract, ASecondEntryOfTheSameNameFailsAndKeepsTheFirst) {
    auto result = extract(makeArchive({{"vocab.json", '0', 0600, "first"}, {"vocab.json", '0', 0600, "second"}}),
                          destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "open " + (destination / "vocab.json").string() + ": file exists");
    EXPECT_EQ(content("vocab.json"), "first");
}

TEST_F(Extract, AFileLandsInAFolderThatHasNoEntry) {
    ASSERT_TRUE(extract(makeArchive({{"licenses/deep/MIT.txt", '0', 0600, "text"}}), destination));
    EXPECT_EQ(written(), (std::vector<std::string>{"licenses", "licenses/deep", "licenses/deep/MIT.txt"}));
    EXPECT_EQ(content("licenses/deep/MIT.txt"), "text");
    EXPECT_EQ(mode("licenses"), 0700u);
    EXPECT_EQ(mode("licenses/deep"), 0700u);
}

TEST_F(Extract, AnArchiveWithOnlyItsEndMarkerWritesNothing) {
    EXPECT_TRUE(extract(makeArchive({}), destination));
    EXPECT_TRUE(written().empty());
}

TEST_F(Extract, OnlyTheOwnerExecuteBitOfTheStoredModeApplies) {
    ::umask(022);
    ASSERT_TRUE(extract(makeArchive({{"bin/", '5', 0755, ""},
                                     {"bin/tool", '0', 0755, "#!"},
                                     {"owner-only", '0', 0700, "x"},
                                     {"group-exec", '0', 0650, "x"},
                                     {"setuid", '0', 04777, "x"},
                                     {"plain", '0', 0644, "x"},
                                     {"nothing", '0', 0000, "x"}}),
                        destination));
    EXPECT_EQ(mode("bin"), 0700u);
    EXPECT_EQ(mode("bin/tool"), 0700u);
    EXPECT_EQ(mode("owner-only"), 0700u);
    EXPECT_EQ(mode("group-exec"), 0600u);
    EXPECT_EQ(mode("setuid"), 0700u);
    EXPECT_EQ(mode("plain"), 0600u);
    EXPECT_EQ(mode("nothing"), 0600u);
    // The stored time is not applied either: the files are new.
    auto age = fs::file_time_type::clock::now() - fs::last_write_time(destination / "plain");
    EXPECT_LT(age, std::chrono::hours(1));
}

TEST_F(Extract, FolderEntriesMayRepeatAndFilesKeepTheirBytes) {
    std::string large(3 * 1024 * 1024 + 17, '\0');
    for (size_t i = 0; i < large.size(); ++i) large[i] = static_cast<char>(i * 7919 % 251);
    ASSERT_TRUE(extract(makeArchive({{"licenses/", '5'}, {"licenses/", '5'}, {"big", '0', 0600, large},
                                     {"empty", '0', 0600, ""}}),
                        destination));
    EXPECT_EQ(content("big"), large);
    EXPECT_EQ(fs::file_size(destination / "empty"), 0u);
}

TEST_F(Extract, AFileWhereAFolderShouldBeFailsWithTheSystemsError) {
    auto result = extract(makeArchive({{"licenses", '0', 0600, "x"}, {"licenses/MIT.txt", '0', 0600, "y"}}),
                          destination);
    ASSERT_FALSE(result);
    EXPECT_NE(result.error().text.find("not a directory"), std::string::npos) << result.error().text;
}

TEST_F(Extract, DamageIsTheLibrarysError) {
    auto good = makeArchive({{"assess.py", '0', 0600, std::string(100000, 'a')}, {"second", '0', 0600, "b"}});

    // Not gzip at all.
    std::vector<std::byte> plainTar = makeArchive({{"x", '0', 0600, "y"}}, false);
    auto result = extract(plainTar, destination);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text.empty());
    EXPECT_TRUE(written().empty());

    // A damaged deflate stream.
    auto damaged = good;
    for (size_t i = 20; i < 40 && i < damaged.size(); ++i) damaged[i] = std::byte{0xff};
    result = extract(damaged, destination);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().text.empty());

    // Cut short.
    fs::remove_all(destination);
    fs::create_directories(destination);
    auto cut = std::vector<std::byte>(good.begin(), good.begin() + static_cast<long>(good.size() / 2));
    EXPECT_FALSE(extract(cut, destination));

    // A tar header whose checksum does not hold: the first one makes the
    // stream no tar archive at all, a later one a damaged archive.
    fs::remove_all(destination);
    fs::create_directories(destination);
    auto raw = makeArchive({{"x", '0', 0600, "y"}, {"z", '0', 0600, "w"}}, false);
    auto firstBroken = raw;
    firstBroken[0] = std::byte{'Z'};
    result = extract(gzipped(firstBroken), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Unrecognized archive format");
    EXPECT_TRUE(written().empty());
    // Short plain names need no pax header: each entry is its header block
    // and one data block, so the second entry starts at block 2.
    auto laterBroken = raw;
    laterBroken[2 * 512] = std::byte{'Z'};
    result = extract(gzipped(laterBroken), destination);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "Damaged tar archive");
    EXPECT_EQ(written(), std::vector<std::string>{"x"});

    // Empty input.
    EXPECT_FALSE(extract({}, destination));
}

TEST_F(Extract, PaxHeadersGiveTheNameAndAreNeverEntries) {
    // A name longer than the ustar fields can hold reaches the reader through
    // a pax header only.
    std::string longName = "licenses/" + std::string(150, 'n') + "/" + std::string(120, 'm') + ".txt";
    ASSERT_TRUE(extract(makeArchive({{longName, '0', 0600, "long"}}), destination));
    EXPECT_EQ(content(longName), "long");
    EXPECT_EQ(written().size(), 3u);
}

}  // namespace

namespace {

using murmelo::Context;
using murmelo::installer::payloadEntries;

TEST(PayloadEntries, ListsCleanedNamesInArchiveOrderAndRefusesWhatExtractRefuses) {
    auto entries = payloadEntries(makeArchive({{"tool", '0', 0700, "x"},
                                               {"licenses/", '5'},
                                               {"./licenses//MIT.txt", '0', 0600, "text"}}));
    ASSERT_TRUE(entries);
    ASSERT_EQ(entries->size(), 3u);
    EXPECT_EQ((*entries)[0].name, "tool");
    EXPECT_FALSE((*entries)[0].folder);
    EXPECT_EQ((*entries)[1].name, "licenses");
    EXPECT_TRUE((*entries)[1].folder);
    EXPECT_EQ((*entries)[2].name, "licenses/MIT.txt");

    auto refused = payloadEntries(makeArchive({{"tool", '0'}, {"../x", '0'}}));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text, "invalid packaged file name: ../x");
    EXPECT_FALSE(payloadEntries(makeArchive({{"link", '2', 0777, "", "tool"}})));
}

TEST_F(Extract, TheFilterChoosesWhichEntriesAreWritten) {
    auto archive = makeArchive({{"tool", '0', 0700, "x"},
                                {"licenses/", '5'},
                                {"licenses/MIT.txt", '0', 0600, "text"},
                                {"other", '0', 0600, "y"}});
    ASSERT_TRUE(extract(archive, destination, Context::never(),
                        [](std::string_view name) { return name == "licenses/MIT.txt" || name == "other"; }));
    EXPECT_EQ(written(), (std::vector<std::string>{"licenses", "licenses/MIT.txt", "other"}));
    EXPECT_EQ(content("licenses/MIT.txt"), "text");
}

TEST_F(Extract, AnEndedContextStopsTheUnpacking) {
    Context context = Context::never();
    context.cancel();
    auto result = extract(makeArchive({{"tool", '0', 0700, "x"}}), destination, context, {});
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "unpacking was cancelled");
    EXPECT_TRUE(written().empty());
}

}  // namespace
