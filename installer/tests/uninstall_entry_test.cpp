// The Windows uninstall entry's text: the one-line rule, the removal command
// that stores the script, and the four values in their order.
#include "uninstall_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "flow.h"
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
        bool continues = line.back() == '{' || line.back() == '(' || line.back() == ',' || line.back() == '+' ||
                         line.ends_with(" -and");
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
    EXPECT_EQ(script, removalScript({}));
    EXPECT_EQ(script.find('"'), std::string::npos) << "a double quote would end the command's argument";
    EXPECT_EQ(script.find_first_of("\r\n\t"), std::string::npos);
    EXPECT_EQ(script.find("  "), std::string::npos);
    EXPECT_EQ(script.find('#'), std::string::npos) << "a comment would swallow the rest of the line";
    // A backslash before the closing quote would escape it.
    EXPECT_NE(script.back(), '\\');
    for (std::string_view text :
         {"$ErrorActionPreference = 'Stop';", "Add-Type -AssemblyName System.Windows.Forms;",
          "'Remove the Whisper helper, downloaded models and local recognition cache?'", "'Rozuvaz for Veroka'",
          "'YesNo', 'Question'", "'\\Rozuvaz for Veroka\\whisper-native'",
          "'Registry32'", "'com.local.veroka_whisper', 'com.local.veroka_pronunciation'",
          "'Software\\Google\\Chrome\\NativeMessagingHosts\\'", "[StringComparison]::OrdinalIgnoreCase",
          "$root + '\\'",
          "'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper'",
          "'Close Chrome and retry. ' + $_.Exception.Message", "'Whisper removal', 'OK', 'None'", "exit 1",
          "exit 0"})
        EXPECT_NE(script.find(text), std::string::npos) << text;
    // The question comes before anything is removed, the entry goes last.
    EXPECT_LT(script.find("'YesNo'"), script.find("try {"));
    EXPECT_LT(script.find("$hive.DeleteSubKeyTree"), script.find("Remove-Ours $place"));
    EXPECT_LT(script.find("Remove-Ours $place"), script.find("Remove-Item -LiteralPath $entry -Recurse -Force"));
}

// PowerShell cannot run here (Wine's is a stub), so what the removal does is
// checked in the script's text: where it takes the folder it removes from,
// and how it removes it.
TEST(UninstallEntry, RemovalTakesTheStoredInstallLocationOnceChecked) {
    std::string script = removalScript({});
    EXPECT_NE(script.find("$entry = 'HKCU:\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper';"),
              std::string::npos);
    EXPECT_NE(script.find("$root = [string](Get-ItemProperty -LiteralPath $entry -Name 'InstallLocation').InstallLocation;"),
              std::string::npos);
    // The folder is never worked out from the known folder again.
    EXPECT_EQ(script.find("GetFolderPath"), std::string::npos);
    EXPECT_EQ(script.find("LocalApplicationData"), std::string::npos);
    // It must be a full path ending in the designed folder names, cleaned.
    for (std::string_view check : {"[System.IO.Path]::IsPathRooted($root)",
                                   "$root.EndsWith('\\Rozuvaz for Veroka\\whisper-native', "
                                   "[StringComparison]::OrdinalIgnoreCase)",
                                   "([System.IO.Path]::GetFullPath($root) -eq $root)",
                                   "if (-not $designed) { throw ("})
        EXPECT_NE(script.find(check), std::string::npos) << check;
    EXPECT_LT(script.find("if (-not $designed)"), script.find("DeleteSubKeyTree"));
    EXPECT_LT(script.find("if (-not $designed)"), script.find("Remove-Ours $place"));
}

TEST(UninstallEntry, RemovalNeverEntersJunctionsOrLinks) {
    std::string script = removalScript({});
    // Windows PowerShell 5.1's recursive Remove-Item follows directory
    // junctions into their targets: no recursive removal but the registry
    // key's, and the folder goes through the script's own walk.
    std::size_t recursive = 0;
    for (std::size_t at = script.find("-Recurse"); at != std::string::npos; at = script.find("-Recurse", at + 1))
        ++recursive;
    EXPECT_EQ(recursive, 1u);
    EXPECT_NE(script.find("Remove-Item -LiteralPath $entry -Recurse -Force"), std::string::npos);
    EXPECT_EQ(script.find("Remove-Item -LiteralPath $root"), std::string::npos);
    EXPECT_EQ(script.find("Get-ChildItem"), std::string::npos);
    // A reparse point (junction, symbolic link) is deleted itself, not
    // entered; only a real folder is walked, and each folder is deleted
    // alone once empty.
    constexpr std::string_view walk =
        "function Test-Link([System.IO.FileSystemInfo]$item) { "
        "($item.Attributes -band [System.IO.FileAttributes]::ReparsePoint) -ne 0 }; ";
    constexpr std::string_view names =
        "function Remove-Name([System.IO.FileSystemInfo]$item) { "
        "if ($item -is [System.IO.DirectoryInfo]) { [System.IO.Directory]::Delete($item.FullName, $false) } "
        "else { [System.IO.File]::Delete($item.FullName) } }; ";
    constexpr std::string_view ours =
        "function Remove-Ours([System.IO.FileSystemInfo]$item) { "
        "if (Test-Link $item) { Remove-Entry $item } "
        "elseif ($item -is [System.IO.DirectoryInfo]) { "
        "foreach ($child in $item.GetFileSystemInfos()) { Remove-Ours $child }; Remove-Entry $item } "
        "else { Remove-Entry $item } };";
    for (auto text : {walk, names, ours}) EXPECT_NE(script.find(text), std::string::npos) << text << "\n" << script;
    EXPECT_EQ(script.find("Delete($item.FullName, $true)"), std::string::npos);
    EXPECT_NE(script.find("} elseif ($found) { Remove-Ours $place };"), std::string::npos);
}

// The walk names every entry by its \\?\ form, so that Windows never trims a
// trailing dot or blank off a name (and so takes it for another entry) and
// deep paths of the runtime pass 260 characters: the folder it starts from
// is made from that form, and its entries' full names carry it on.
TEST(UninstallEntry, RemovalWalksByLongPaths) {
    std::string script = removalScript({});
    constexpr std::string_view longPath =
        "function Get-LongPath([string]$path) { "
        "if ($path.StartsWith('\\\\?\\') -or $path.StartsWith('\\\\.\\')) { $path } "
        "elseif ($path.StartsWith('\\\\')) { '\\\\?\\UNC\\' + $path.Substring(2) } "
        "else { '\\\\?\\' + $path } };";
    EXPECT_NE(script.find(longPath), std::string::npos) << script;
    for (std::string_view start : {"$place = New-Object System.IO.DirectoryInfo (Get-LongPath $root);",
                                   "$folder = New-Object System.IO.DirectoryInfo (Get-LongPath $real);"})
        EXPECT_NE(script.find(start), std::string::npos) << start;
    // No look-up by a name that Windows would clean: no Get-Item, Test-Path
    // or Remove-Item on the install folder.
    for (std::string_view cleaned : {"Get-Item -", "Test-Path -LiteralPath $root", "Remove-Item -LiteralPath $root"})
        EXPECT_EQ(script.find(cleaned), std::string::npos) << cleaned;
}

// Clearing an entry's attributes changes every name of a file that has
// several (hard links): read-only is cleared only when a delete has failed
// and the entry is read-only, and nothing else is ever set.
TEST(UninstallEntry, RemovalClearsReadOnlyOnlyAfterAFailedDelete) {
    std::string script = removalScript({});
    constexpr std::string_view entry =
        "function Remove-Entry([System.IO.FileSystemInfo]$item) { "
        "try { Remove-Name $item } catch { $item.Refresh(); "
        "if (([int]$item.Attributes -eq -1) -or (($item.Attributes -band [System.IO.FileAttributes]::ReadOnly) -eq 0)) "
        "{ throw }; "
        "$item.Attributes = $item.Attributes -bxor [System.IO.FileAttributes]::ReadOnly; Remove-Name $item } };";
    EXPECT_NE(script.find(entry), std::string::npos) << script;
    std::size_t set = 0;
    for (std::size_t at = script.find(".Attributes = "); at != std::string::npos;
         at = script.find(".Attributes = ", at + 1))
        ++set;
    EXPECT_EQ(set, 1u);
    EXPECT_EQ(script.find("'Normal'"), std::string::npos);
    // Only Remove-Entry deletes, so every delete takes that way.
    for (std::string_view caller : {"try { Remove-Name $item }", "-bxor [System.IO.FileAttributes]::ReadOnly; Remove-Name $item"})
        EXPECT_NE(script.find(caller), std::string::npos) << caller;
    std::size_t calls = 0;
    for (std::size_t at = script.find("Remove-Name "); at != std::string::npos; at = script.find("Remove-Name ", at + 1))
        ++calls;
    EXPECT_EQ(calls, 2u);
}

// An install folder that is itself a junction (moved to another drive) is
// followed to its target when that can be done safely: the target's entries
// that the installation made go, then the target once empty, then the
// junction. A target that cannot be told or reached stops the removal before
// anything goes, with the entry kept.
TEST(UninstallEntry, AJunctionRootIsFollowedOnlyWhenSafe) {
    std::string script = removalScript({});
    constexpr std::string_view unsafe =
        "Stop-Removal ('Nothing was removed, since the install folder ' + $root + "
        "' is a link whose target the removal cannot follow safely.')";
    constexpr std::string_view away =
        "Stop-Removal ('Nothing was removed, since the install folder ' + $real + "
        "' cannot be reached: connect the disk that holds it and run this again.')";
    for (std::string_view text :
         {std::string_view("function Stop-Removal([string]$reason) { "
                           "[void][System.Windows.Forms.MessageBox]::Show($reason, 'Whisper removal', 'OK', 'None'); "
                           "exit 1 };"),
          std::string_view("$found = [int]$place.Attributes -ne -1; $linked = $found -and (Test-Link $place);"),
          std::string_view("$targets = @($place.Target)"),
          std::string_view("if ($targets.Count -eq 1) { $real = [string]$targets[0] };"),
          std::string_view("$clean = ($real -ne '') -and [System.IO.Path]::IsPathRooted($real) -and "
                           "(-not $real.EndsWith('\\')) -and ([System.IO.Path]::GetFullPath($real) -eq $real);"),
          std::string_view("if ((Get-Attributes $folder) -eq -1) {"),
          std::string_view("if ((Test-Link $folder) -or (-not $folder.Exists)) {"), unsafe, away})
        EXPECT_NE(script.find(text), std::string::npos) << text;
    // Both stops come before any registration or file goes, and keep the
    // entry: they end the script.
    std::size_t firstRemoval = script.find("$hive.DeleteSubKeyTree");
    for (std::string_view stop : {unsafe, away}) {
        for (std::size_t at = script.find(stop); at != std::string::npos; at = script.find(stop, at + 1))
            EXPECT_LT(at, firstRemoval) << stop;
    }
    EXPECT_LT(script.find("$linked = "), script.find("Remove-Entry $place"));
    // In the target only what the installation made goes, never through a
    // link; then the target once empty, then the junction itself; what
    // else is there stays, and is named.
    constexpr std::string_view target =
        "if ($linked) { $others = @(); foreach ($child in $folder.GetFileSystemInfos()) { "
        "if ((-not (Test-Link $child)) -and (($child.Name -eq 'bin-b5907-ipa-v1') -or ($child.Name -eq 'data') -or "
        "($child.Name -like '.setup-*'))) { Remove-Ours $child } else { $others += $child.Name } }; "
        "if ($others.Count -eq 0) { Remove-Entry $folder; Remove-Entry $place } "
        "else { [void][System.Windows.Forms.MessageBox]::Show('Left ' + $real + "
        "' in place with what the Whisper helper did not put there: ' + ($others -join ', '), 'Whisper removal', "
        "'OK', 'None') } } elseif ($found) { Remove-Ours $place };";
    EXPECT_NE(script.find(target), std::string::npos) << script;
    EXPECT_NE(script.find("'" + std::string(murmelo::installer::binFolderName) + "'"), std::string::npos);
}

// The folder the installer worked in, where setup registered the manifests:
// the junction's target when the installer resolved one. A registration
// under it goes as one under the install root does.
TEST(UninstallEntry, TheInstalledFolderStandsQuotedInTheScript) {
    struct Case {
        std::string_view folder;
        std::string_view quoted;
    };
    constexpr Case cases[] = {
        {"D:\\Whisper", "D:\\Whisper"},
        {"C:\\Users\\J\xc3\xb6rg  M\xc3\xbcller\\x", "C:\\Users\\J\xc3\xb6rg  M\xc3\xbcller\\x"},
        {"C:\\it's $(x) `y`", "C:\\it''s $(x) `y`"},
        // The typographic single quotes, each doubled.
        {"C:\\\xe2\x80\x98" "a\xe2\x80\x99" "b\xe2\x80\x9a\xe2\x80\x9b",
         "C:\\\xe2\x80\x98\xe2\x80\x98" "a\xe2\x80\x99\xe2\x80\x99" "b\xe2\x80\x9a\xe2\x80\x9a\xe2\x80\x9b\xe2\x80\x9b"},
        {"C:\\a\"b", ""},
        {"C:\\a\nb", ""},
        {"C:\\__WHISPER_MANIFEST_SHA256__", "C:\\__WHISPER_MANIFEST_SHA256__"},
        {"", ""},
    };
    std::string digest(64, 'a');
    for (const auto& item : cases) {
        EXPECT_EQ(powershellQuoted(item.folder), item.quoted) << item.folder;
        std::string script = removalScript({digest, digest}, item.folder);
        EXPECT_NE(script.find("$installed = '" + std::string(item.quoted) + "';"), std::string::npos) << item.folder;
        EXPECT_NE(script.find("'com.local.veroka_whisper' = '" + digest + "'"), std::string::npos) << item.folder;
    }
    std::string script = removalScript({});
    EXPECT_NE(script.find("$under = $manifest.StartsWith($root + '\\', [StringComparison]::OrdinalIgnoreCase) -or "
                          "(($installed -ne '') -and $manifest.StartsWith($installed + '\\', "
                          "[StringComparison]::OrdinalIgnoreCase)); if ($under -and "),
              std::string::npos)
        << script;
    auto values = uninstallValues("C:\\L\\Rozuvaz for Veroka\\whisper-native", "C:\\windows\\System32", {},
                                  "D:\\Whisper");
    EXPECT_EQ(values[0].data, removalCommand("C:\\windows\\System32", {}, "D:\\Whisper"));
    EXPECT_NE(values[0].data.find("$installed = 'D:\\Whisper';"), std::string::npos);
    EXPECT_EQ(values[2].data, "C:\\L\\Rozuvaz for Veroka\\whisper-native");
}

TEST(UninstallEntry, RegistrationsGoOnlyWithTheManifestsSetupWrote) {
    std::string whisper(64, 'a'), pronunciation(64, '0');
    pronunciation[5] = 'f';
    std::string script = removalScript({whisper, pronunciation});
    EXPECT_NE(script.find("$written = @{ 'com.local.veroka_whisper' = '" + whisper +
                          "'; 'com.local.veroka_pronunciation' = '" + pronunciation + "' };"),
              std::string::npos)
        << script;
    EXPECT_NE(script.find("(Test-Path -LiteralPath $manifest -PathType Leaf) -and "
                          "((Get-FileHash -LiteralPath $manifest -Algorithm SHA256).Hash -eq $written[$name])"),
              std::string::npos);
    EXPECT_EQ(script.find("__"), std::string::npos);
    EXPECT_TRUE(removalCommand("C:\\windows\\System32", {whisper, pronunciation}).ends_with(" \"" + script + "\""));
    // No digest, or anything that is not one, matches no file.
    for (std::string_view bad : {"", "ABC", "0' ; Remove-Item C:\\ ; '", "\""}) {
        std::string none = removalScript({std::string(bad), std::string(bad)});
        EXPECT_NE(none.find("'com.local.veroka_whisper' = ''; 'com.local.veroka_pronunciation' = ''"),
                  std::string::npos)
            << bad;
    }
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
