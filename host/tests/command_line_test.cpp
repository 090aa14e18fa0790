#include "platform/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "command_line_cases.h"

namespace murmelo::platform {
namespace {

TEST(CommandLine, QuotesEachElementByTheSystemsRules) {
    for (const auto& element : testing::commandLineCases) {
        EXPECT_EQ(windowsCommandLine({"prog", std::string(element.text)}), "prog " + std::string(element.quoted))
            << "element [" << element.text << "]";
    }
}

TEST(CommandLine, SeparatesElementsWithOneBlank) {
    EXPECT_EQ(windowsCommandLine({"C:\\bin\\ffmpeg.exe", "-i", "", "a b"}), "C:\\bin\\ffmpeg.exe -i \"\" \"a b\"");
    EXPECT_EQ(windowsCommandLine({"C:\\Users\\Jo\\AppData\\Local\\Rozuvaz for Veroka\\whisper-native\\bin\\ffmpeg.exe"}),
              "\"C:\\Users\\Jo\\AppData\\Local\\Rozuvaz for Veroka\\whisper-native\\bin\\ffmpeg.exe\"");
}

}  // namespace
}  // namespace murmelo::platform
