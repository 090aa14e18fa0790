#include "uninstall_entry.h"

#include <utf8proc.h>

#include <utility>

namespace murmelo::installer {

namespace {

constexpr std::string_view publisher = "Quorvane";
constexpr std::string_view displayName = "Rozuvaz for Veroka · Whisper";

// White space by Unicode's reckoning: the ASCII controls that separate text
// and the space, line and paragraph separators (no-break spaces included).
bool isWhiteSpace(utf8proc_int32_t code) {
    if (code == '\t' || code == '\n' || code == '\v' || code == '\f' || code == '\r' || code == 0x85) return true;
    auto category = utf8proc_category(code);
    return category == UTF8PROC_CATEGORY_ZS || category == UTF8PROC_CATEGORY_ZL || category == UTF8PROC_CATEGORY_ZP;
}

}  // namespace

std::string oneLine(std::string_view text) {
    std::string line;
    bool spaceBefore = false;
    auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    std::size_t at = 0;
    while (at < text.size()) {
        utf8proc_int32_t code = -1;
        auto length = utf8proc_iterate(bytes + at, static_cast<utf8proc_ssize_t>(text.size() - at), &code);
        // A byte that starts no character is kept as it is.
        std::size_t step = length > 0 ? static_cast<std::size_t>(length) : 1;
        if (length > 0 && isWhiteSpace(code)) {
            spaceBefore = true;
        } else {
            if (spaceBefore && !line.empty()) line += ' ';
            spaceBefore = false;
            line.append(text.substr(at, step));
        }
        at += step;
    }
    return line;
}

std::string powershellPath(std::string_view systemFolder) {
    std::string path(systemFolder);
    while (!path.empty() && (path.back() == '\\' || path.back() == '/')) path.pop_back();
    return path + "\\WindowsPowerShell\\v1.0\\powershell.exe";
}

std::string powershellQuoted(std::string_view text) {
    // PowerShell ends a single-quoted text at U+0027 and at the typographic
    // single quotes U+2018 to U+201B alike, and reads any of them doubled as
    // the one character.
    constexpr std::string_view typographic[] = {"\xe2\x80\x98", "\xe2\x80\x99", "\xe2\x80\x9a", "\xe2\x80\x9b"};
    std::string quoted;
    std::size_t at = 0;
    while (at < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[at]);
        if (c == '"' || c < 0x20 || c == 0x7f) return {};
        std::string_view quote;
        if (c == '\'') quote = text.substr(at, 1);
        for (auto single : typographic)
            if (text.substr(at).starts_with(single)) quote = single;
        if (!quote.empty()) {
            quoted.append(quote).append(quote);
            at += quote.size();
        } else {
            quoted += text[at++];
        }
    }
    return quoted;
}

std::string removalScript(const ManifestDigests& digests, std::string_view installedFolder) {
    std::string script = oneLine(uninstallScriptSource());
    // Only hexadecimal digits take a placeholder's place: nothing that
    // reaches the script can end its quotes.
    auto hexadecimal = [](const std::string& text) {
        return text.find_first_not_of("0123456789abcdef") == std::string::npos ? text : std::string();
    };
    // The folder goes in last and after the folding, so that no text of it
    // is taken for a placeholder and its blanks stay as they are.
    for (auto [placeholder, value] : {std::pair<std::string_view, std::string>{"__WHISPER_MANIFEST_SHA256__",
                                                                              hexadecimal(digests.whisper)},
                                      {"__PRONUNCIATION_MANIFEST_SHA256__", hexadecimal(digests.pronunciation)},
                                      {"__INSTALLED_FOLDER__", powershellQuoted(installedFolder)}}) {
        auto at = script.find(placeholder);
        if (at != std::string::npos) script.replace(at, placeholder.size(), value);
    }
    return script;
}

std::string removalCommand(std::string_view systemFolder, const ManifestDigests& digests,
                           std::string_view installedFolder) {
    // The script holds no double quote, so it can stand between two.
    std::string command = "\"";
    command += powershellPath(systemFolder);
    command += "\" -NoProfile -Command \"";
    command += removalScript(digests, installedFolder);
    command += '"';
    return command;
}

std::vector<UninstallValue> uninstallValues(std::string_view installRoot, std::string_view systemFolder,
                                           const ManifestDigests& digests, std::string_view installedFolder) {
    return {
        {"UninstallString", removalCommand(systemFolder, digests, installedFolder)},
        {"Publisher", std::string(publisher)},
        {"InstallLocation", std::string(installRoot)},
        {"DisplayName", std::string(displayName)},
    };
}

std::vector<std::string> regAddArguments(const UninstallValue& value) {
    return {"add", std::string(uninstallKey), "/v", value.name, "/t", "REG_SZ", "/d", value.data, "/f", "/reg:64"};
}

}  // namespace murmelo::installer
