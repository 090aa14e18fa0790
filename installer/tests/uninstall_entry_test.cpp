// The Windows uninstall entry's text: the one-line rule, the removal command
// that stores the script, and the four values in their order.
#include "uninstall_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "platform/command_line.h"

namespace {

using namespace murmelo::installer;

struct LineCase {
    std::string_view text;
    std::string_view line;
};

constexpr LineCase lineCases[] = {
    {"", ""},
    {" \t\r\n ", ""},
    {"a", "a"},
    {"  a  ", "a"},
    {"a\r\n\tb", "a b"},
    {"a;\n    b;\n}\n", "a; b; }"},
    {"a\v\fb", "a b"},
    {"a\xc2\xa0\xc2\x85" "b", "a b"},                  // no-break space, next line
    {"a\xe2\x80\x83\xe2\x80\xa8\xe2\x80\xa9" "b", "a b"},  // em space, line and paragraph separators
    {"a\xe3\x80\x80" "b", "a b"},                      // ideographic space
    {"\xc2\xb7 \xe2\x80\xa6", "\xc2\xb7 \xe2\x80\xa6"}, // · and … are no white space
    {"a\xe2\x80\x8b" "b", "a\xe2\x80\x8b" "b"},          // a zero-width space is not white space
};

TEST(UninstallEntry, OneLineFoldsEveryRunOfWhiteSpace) {
    for (const auto& item : lineCases) EXPECT_EQ(oneLine(item.text), item.line) << "[" << item.text << "]";
}

TEST(UninstallEntry, ScriptSourceStaysReadable) {
    std::string_view source = uninstallScriptSource();
    EXPECT_GT(std::count(source.begin(), source.end(), '\n'), 20);
    EXPECT_NE(source.find("\n    "), std::string_view::npos) << "blocks are indented";
}

// The source's lines keep the structure once joined: a line that ends a
// statement another statement follows ends with a semicolon, a closing brace
// included, unless the next line carries on the same statement (catch, else)
// or closes the block.
TEST(UninstallEntry, StatementsAreSeparatedBySemicolons) {
    std::string_view source = uninstallScriptSource();
    std::vector<std::string> lines;
    std::size_t at = 0;
    while (at < source.size()) {
        auto end = source.find('\n', at);
        if (end == std::string_view::npos) end = source.size();
        std::string line = oneLine(source.substr(at, end - at));
        if (!line.empty()) lines.push_back(line);
        at = end + 1;
    }
    ASSERT_FALSE(lines.empty());
    for (std::size_t index = 0; index + 1 < lines.size(); ++index) {
        const std::string& line = lines[index];
        const std::string& next = lines[index + 1];
        bool continues = line.back() == '{' || line.back() == '(' || line.back() == ',' || line.back() == '+';
        bool nextCloses = next.front() == '}' || next.starts_with("catch") || next.starts_with("else");
        if (continues || nextCloses || line.ends_with(";")) continue;
        ADD_FAILURE() << "no semicolon after [" << line << "] before [" << next << "]";
    }
    std::string joined = oneLine(source);
    for (std::size_t brace = joined.find('}'); brace != std::string::npos; brace = joined.find('}', brace + 1)) {
        std::string_view after = std::string_view(joined).substr(brace + 1);
        EXPECT_TRUE(after.empty() || after.starts_with(";") || after.starts_with(" }") ||
                    after.starts_with(" catch") || after.starts_with(" else"))
            << "after a closing brace: [" << after.substr(0, 30) << "]";
    }
}

TEST(UninstallEntry, RemovalCommandHoldsTheScriptInOneQuotedLine) {
    std::string command = removalCommand("C:\\windows\\System32");
    constexpr std::string_view head = "\"C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\" -NoProfile -Command \"";
    ASSERT_TRUE(command.starts_with(head)) << command;
    ASSERT_TRUE(command.ends_with("\""));
    std::string script = command.substr(head.size(), command.size() - head.size() - 1);
    EXPECT_EQ(script, oneLine(uninstallScriptSource()));
    EXPECT_EQ(script.find('"'), std::string::npos) << "a double quote would end the command's argument";
    EXPECT_EQ(script.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_EQ(script.find("  "), std::string::npos);
    EXPECT_EQ(script.find('#'), std::string::npos) << "a comment would swallow the rest of the line";
    // A backslash before the closing quote would escape it.
    EXPECT_NE(script.back(), '\\');
    for (std::string_view text :
         {"$ErrorActionPreference = 'Stop';", "Add-Type -AssemblyName System.Windows.Forms;",
          "'Remove the Whisper helper, downloaded models and local recognition cache?'", "'Rozuvaz for Veroka'",
          "'YesNo', 'Question'", "'LocalApplicationData'", "'Rozuvaz for Veroka\\whisper-native'",
          "'Registry32'", "'com.local.veroka_whisper', 'com.local.veroka_pronunciation'",
          "'Software\\Google\\Chrome\\NativeMessagingHosts\\'", "[StringComparison]::OrdinalIgnoreCase",
          "$root + '\\'", "-Recurse -Force",
          "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper'",
          "'Close Chrome and retry. ' + $_.Exception.Message", "'Whisper removal', 'OK', 'None'", "exit 1",
          "exit 0"})
        EXPECT_NE(script.find(text), std::string::npos) << text;
    // The question comes before anything is removed, the entry goes last.
    EXPECT_LT(script.find("'YesNo'"), script.find("Remove-Item"));
    EXPECT_LT(script.find("veroka_whisper"), script.find("Remove-Item -LiteralPath $root"));
    EXPECT_LT(script.find("Remove-Item -LiteralPath $root"), script.find("Quorvane.Whisper"));
}

TEST(UninstallEntry, PowershellComesFromTheSystemFolder) {
    EXPECT_EQ(powershellPath("C:\\Windows\\System32"), "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
    EXPECT_EQ(powershellPath("C:\\Windows\\System32\\"),
              "C:\\Windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe");
}

TEST(UninstallEntry, FourValuesInTheirOrder) {
    std::string root = "C:\\Users\\J\xc3\xb6rg M\xc3\xbcller\\AppData\\Local\\Rozuvaz for Veroka\\whisper-native";
    auto values = uninstallValues(root, "C:\\windows\\System32");
    ASSERT_EQ(values.size(), 4u);
    EXPECT_EQ(values[0].name, "UninstallString");
    EXPECT_EQ(values[0].data, removalCommand("C:\\windows\\System32"));
    EXPECT_EQ(values[1].name, "Publisher");
    EXPECT_EQ(values[1].data, "Quorvane");
    EXPECT_EQ(values[2].name, "InstallLocation");
    EXPECT_EQ(values[2].data, root);
    EXPECT_EQ(values[3].name, "DisplayName");
    EXPECT_EQ(values[3].data, "Rozuvaz for Veroka \xc2\xb7 Whisper");
}

TEST(UninstallEntry, RegAddsOneValueInTheSixtyFourBitView) {
    UninstallValue value{"UninstallString", removalCommand("C:\\windows\\System32")};
    auto arguments = regAddArguments(value);
    std::vector<std::string> expected{"add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper",
                                      "/v", "UninstallString", "/t", "REG_SZ", "/d", value.data, "/f", "/reg:64"};
    EXPECT_EQ(arguments, expected);
    // On the command line the data's double quotes are escaped, so reg.exe
    // gets them back as part of the one argument.
    std::string line = murmelo::platform::windowsCommandLine(arguments);
    EXPECT_NE(line.find(" /d \"\\\"C:\\windows\\System32\\WindowsPowerShell\\v1.0\\powershell.exe\\\" -NoProfile"),
              std::string::npos)
        << line;
}

}  // namespace
