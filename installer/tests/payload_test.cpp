// The payload this build ships: unpacked, it gives exactly the listed files,
// byte for byte, with the host present twice.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "payload.h"

namespace fs = std::filesystem;

namespace {

std::string readAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

struct ManifestEntry {
    std::string name;
    unsigned mode;
    std::string source;
};

std::vector<ManifestEntry> manifest() {
    std::vector<ManifestEntry> entries;
    std::ifstream in(SHIPPED_MANIFEST);
    std::string line;
    while (std::getline(in, line)) {
        auto tab1 = line.find('\t');
        auto tab2 = line.find('\t', tab1 + 1);
        entries.push_back({line.substr(0, tab1), static_cast<unsigned>(std::stoul(line.substr(tab1 + 1, tab2 - tab1 - 1), nullptr, 8)),
                           line.substr(tab2 + 1)});
    }
    return entries;
}

TEST(ShippedPayload, UnpacksToItsListedFiles) {
    fs::path destination = fs::temp_directory_path() / ("payload-test-" + std::to_string(::getpid()));
    fs::remove_all(destination);
    fs::create_directories(destination);
    auto extracted = murmelo::installer::extract(murmelo::installer::embeddedPayload(), destination);
    ASSERT_TRUE(extracted) << extracted.error().text;

    auto entries = manifest();
    ASSERT_GE(entries.size(), 11u);
    std::vector<std::string> expected, found;
    for (const auto& entry : entries) {
        std::string name = entry.name;
        if (name.ends_with("/")) name.pop_back();
        expected.push_back(name);
        struct stat info {};
        ASSERT_EQ(::stat((destination / name).c_str(), &info), 0) << name;
        if (entry.source.empty()) {
            EXPECT_TRUE(S_ISDIR(info.st_mode)) << name;
            EXPECT_EQ(info.st_mode & 07777, 0700u) << name;
            continue;
        }
        EXPECT_EQ(info.st_mode & 07777, entry.mode & 0100 ? 0700u : 0600u) << name;
        EXPECT_TRUE(readAll(destination / name) == readAll(entry.source)) << name;
    }
    for (const auto& item : fs::recursive_directory_iterator(destination))
        found.push_back(fs::relative(item.path(), destination).string());
    std::sort(expected.begin(), expected.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    EXPECT_EQ(entries[3].name, "murmelo");
    EXPECT_EQ(entries[4].name, "phonetta");
    EXPECT_TRUE(readAll(destination / "murmelo") == readAll(destination / "phonetta"));
    fs::remove_all(destination);
}

}  // namespace
