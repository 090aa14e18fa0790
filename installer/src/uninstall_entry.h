#pragma once

// The Windows uninstall entry: the four values that list the toolkit among
// the user's installed programs, and the removal command stored in it, a
// PowerShell script in one line. Pure text work, so it is built and tested
// on every platform; writing the values is the Windows installer's.

#include <string>
#include <string_view>
#include <vector>

namespace murmelo::installer {

inline constexpr std::string_view uninstallKey =
    "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Quorvane.Whisper";

// The removal script as it stands in the sources (uninstall.ps1), line breaks
// and indentation included.
std::string_view uninstallScriptSource();

// The text in one line: every run of white space (blanks, tabs, line breaks
// and the other Unicode space characters) becomes one blank, and white space
// at both ends goes.
std::string oneLine(std::string_view text);

// PowerShell's path in the system folder (SystemRoot joined with System32).
std::string powershellPath(std::string_view systemFolder);

// The SHA-256 (64 lower-case hexadecimal digits) of each browser manifest as
// setup wrote it; empty when there was none. The removal script deletes a
// host's registration only while the manifest it names still has them.
struct ManifestDigests {
    std::string whisper;
    std::string pronunciation;
};

// The removal script in one line, with the manifests' digests in place and
// the folder the installer worked in: the install root with its links
// resolved, under which setup registered the hosts' manifests. A folder that
// cannot stand in the script's quotes is left out (empty).
std::string removalScript(const ManifestDigests& digests, std::string_view installedFolder = {});

// The removal command: PowerShell's path in double quotes, then
// " -NoProfile -Command " and the one-line script in double quotes.
std::string removalCommand(std::string_view systemFolder, const ManifestDigests& digests = {},
                           std::string_view installedFolder = {});

// The text for PowerShell's single quotes: each character that PowerShell
// takes for a single quote doubled, or nothing for a text that holds a
// double quote or a control character, which could end the command's
// argument or a line.
std::string powershellQuoted(std::string_view text);

struct UninstallValue {
    std::string name;
    std::string data;
};

// The entry's values in the order they are written: UninstallString,
// Publisher, InstallLocation, DisplayName.
std::vector<UninstallValue> uninstallValues(std::string_view installRoot, std::string_view systemFolder,
                                           const ManifestDigests& digests = {},
                                           std::string_view installedFolder = {});

// The arguments of reg.exe that write one value into the 64-bit view,
// overwriting without asking.
std::vector<std::string> regAddArguments(const UninstallValue& value);

}  // namespace murmelo::installer
