#include "uninstall.h"

#include <initializer_list>
#include <string_view>

#include "core/files.h"
#include "protocol/json.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* registerFailed = "register uninstall entry: ";

// The script, with {NAME} standing for the values of the installation. It
// asks first and removes nothing unless the answer is yes; every failure
// ends it with "Close Chrome and retry. " and the error, since a browser that
// still runs a host is the usual cause.
constexpr std::string_view scriptTemplate = R"script(#!/bin/sh
# DisplayName: Rozuvaz for Veroka · Whisper
# Publisher: Quorvane
# InstallLocation: {ROOT_NOTE}
# UninstallString: {COMMAND_NOTE}
#
# Removes the Whisper helper of Rozuvaz for Veroka: the browser registrations
# that point into the install folder, the install folder with its models,
# private runtime and recognition cache, and finally this script.
root={ROOT}
# How a manifest written by the helper's setup begins its "path" member
# when the program lies in the install folder (the value as JSON text).
manifest_prefix={MANIFEST_PREFIX}
script={SCRIPT}
question='Remove the Whisper helper, downloaded models and local recognition cache?'
asked_in_window=

has_window() {
    { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; } && [ -x /usr/bin/zenity ]
}

fail() {
    printf 'Close Chrome and retry. %s\n' "$1" >&2
    if [ -n "$asked_in_window" ]; then
        /usr/bin/zenity --error --no-markup --title='Whisper removal' --text="Close Chrome and retry. $1" 2>/dev/null
    fi
    exit 1
}

if [ -t 0 ]; then
    printf '%s [y/N] ' "$question"
    read -r answer || answer=
    case $answer in
        y|Y|yes|Yes|YES) ;;
        *) exit 0 ;;
    esac
elif has_window; then
    asked_in_window=1
    /usr/bin/zenity --question --no-markup --title='Rozuvaz for Veroka' --text="$question" 2>/dev/null || exit 0
else
    # Nobody to ask: nothing is removed.
    exit 0
fi

case ${XDG_CONFIG_HOME:-} in
    /*) config=$XDG_CONFIG_HOME ;;
    *) case ${HOME:-} in /*) config=$HOME/.config ;; *) config= ;; esac ;;
esac
if [ -n "$config" ]; then
    for browser in google-chrome chromium; do
        for host in com.local.veroka_whisper com.local.veroka_pronunciation; do
            manifest=$config/$browser/NativeMessagingHosts/$host.json
            [ -e "$manifest" ] || continue
            # The "path" member's value as JSON text, escapes and all.
            path=$(sed -n 's/.*"path"[[:space:]]*:[[:space:]]*\("[^"\\]*\(\\.[^"\\]*\)*\)".*/\1/p' "$manifest" 2>&1) ||
                fail "$path"
            case $path in
                "$manifest_prefix"*) error=$(rm -f -- "$manifest" 2>&1) || fail "$error" ;;
            esac
        done
    done
fi
if [ -e "$root" ] || [ -L "$root" ]; then
    error=$(rm -rf -- "$root" 2>&1) || fail "$error"
fi
error=$(rm -f -- "$script" 2>&1) || fail "$error"
exit 0
)script";

// The text in single quotes for the shell, which takes every byte inside
// them literally; a single quote itself ends the quotes, is escaped and
// opens them again.
std::string shellQuoted(std::string_view text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

// A value for a comment line: a line break in it must not end the comment
// and turn the rest of a path into commands.
std::string commentSafe(std::string_view text) {
    std::string safe(text);
    for (char& c : safe)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return safe;
}

struct Placeholder {
    std::string_view name;
    std::string value;
};

// Fills the template in one pass, so that a value (a path may hold any
// text) is never itself searched for placeholders.
std::string filled(std::string_view text, std::initializer_list<Placeholder> values) {
    std::string out;
    std::size_t at = 0;
    while (at < text.size()) {
        auto open = text.find('{', at);
        out.append(text.substr(at, open - at));
        if (open == std::string_view::npos) break;
        at = open + 1;
        const Placeholder* match = nullptr;
        for (const auto& value : values)
            if (text.substr(open + 1).starts_with(value.name) && text.substr(open + 1 + value.name.size()).starts_with("}"))
                match = &value;
        if (!match) {
            out += '{';
            continue;
        }
        out += match->value;
        at = open + match->name.size() + 2;
    }
    return out;
}

}  // namespace

fs::path uninstallerPath(const fs::path& installRoot) { return installRoot.parent_path() / "uninstall-whisper"; }

std::string uninstallScript(const fs::path& installRoot, const fs::path& scriptPath) {
    // The manifest holds the program's path as JSON text, written by the
    // same rules, so its first characters are those of the root's own
    // encoding followed by "/".
    std::string encodedRoot;
    json::writeString(installRoot.string() + "/", encodedRoot);
    encodedRoot.pop_back();  // the closing quote: more of the path follows

    return filled(scriptTemplate, {{"ROOT_NOTE", commentSafe(installRoot.string())},
                                   {"COMMAND_NOTE", commentSafe(shellQuoted(scriptPath.string()))},
                                   {"ROOT", shellQuoted(installRoot.string())},
                                   {"MANIFEST_PREFIX", shellQuoted(encodedRoot)},
                                   {"SCRIPT", shellQuoted(scriptPath.string())}});
}

Status registerUninstaller(const fs::path& installRoot) {
    fs::path script = uninstallerPath(installRoot);
    if (auto written = replaceFile(script, uninstallScript(installRoot, script), 0700); !written)
        return fail(registerFailed + written.error().text);
    return {};
}

}  // namespace murmelo::installer
