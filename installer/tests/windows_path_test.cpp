// Which values of LOCALAPPDATA (and SystemRoot) count as absolute Windows paths.
#include "platform/windows_path.h"

#include <gtest/gtest.h>

#include <string_view>

namespace {

struct PathCase {
    std::string_view path;
    bool absolute;
};

constexpr PathCase pathCases[] = {
    {"C:\\Users\\J\xc3\xb6rg M\xc3\xbcller\\AppData\\Local", true},
    {"c:/Users/jo", true},
    {"Z:\\", true},
    {"\\\\server\\share\\AppData", true},
    {"//server/share", true},
    {"\\\\?\\C:\\Users", true},
    {"\\/mixed", true},
    {"", false},
    {"C:", false},
    {"C:Users", false},
    {"\\Users\\jo", false},
    {"/home/jo", false},
    {"AppData\\Local", false},
    {".\\Local", false},
    {"1:\\x", false},
    {"\xc3\x96:\\x", false},
    {" C:\\x", false},
};

TEST(WindowsPath, TellsAbsoluteFromRelative) {
    for (const auto& item : pathCases)
        EXPECT_EQ(murmelo::platform::isWindowsAbsolutePath(item.path), item.absolute) << "[" << item.path << "]";
}

}  // namespace
