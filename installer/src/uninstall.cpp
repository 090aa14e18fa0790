#include "uninstall.h"

#include <initializer_list>
#include <string_view>

#include "core/files.h"
#include "flow.h"
#include "platform/platform.h"
#include "setup/registration.h"

namespace murmelo::installer {

namespace fs = std::filesystem;

namespace {

constexpr const char* registerFailed = "register uninstall entry: ";
// A manifest is a few hundred bytes; anything far larger is not setup's.
constexpr std::size_t manifestLimit = 64 * 1024;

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
# that its setup wrote, what the installation made in the install folder (the
# programs, the models, the private runtime and the recognition cache), the
# install folder once nothing else is in it, this script, and the vendor
# folder when nothing else is left in it.
root={ROOT}
# The install folder's name in the data folder; a link to the install folder
# when the two differ.
named_root={NAMED_ROOT}
bin_name={BIN_NAME}
bin=$root/$bin_name
script={SCRIPT}
vendor={VENDOR}
# The manifests that setup had written when this script was written, byte for
# byte (empty when setup had not registered yet).
kept_whisper={WHISPER_MANIFEST}
kept_pronunciation={PRONUNCIATION_MANIFEST}
# The folders where setup writes the browser registrations, as the
# installer's environment named them; this script may run in another.
set -- {HOST_FOLDERS}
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

# Ends with the reason, before anything is removed.
refuse() {
    printf '%s\n' "$1" >&2
    if [ -n "$asked_in_window" ]; then
        /usr/bin/zenity --error --no-markup --title='Whisper removal' --text="$1" 2>/dev/null
    fi
    exit 1
}

# Says what stays, and goes on.
tell() {
    printf '%s\n' "$1" >&2
    if [ -n "$asked_in_window" ]; then
        /usr/bin/zenity --info --no-markup --title='Whisper removal' --text="$1" 2>/dev/null
    fi
}

# True when the system cannot tell whether something is at the path: nothing
# is seen there, but the nearest folder on the way that exists cannot be
# searched, so what it holds is unknown.
unknown() {
    if [ -e "$1" ] || [ -L "$1" ]; then
        return 1
    fi
    up=${1%/*}
    while [ -n "$up" ] && [ ! -e "$up" ]; do
        up=${up%/*}
    done
    [ -n "$up" ] && [ -d "$up" ] && [ ! -x "$up" ]
}

# True when the manifest (a readable regular file) holds exactly the bytes
# that setup wrote for the host: the copy kept above, or the copy setup keeps
# beside the program in the bin folder. Anything else is another program's.
is_ours() {
    if [ -n "$3" ] && printf '%s' "$3" | cmp -s -- - "$1"; then
        return 0
    fi
    copy=$bin/$2.json
    [ -f "$copy" ] && [ ! -L "$copy" ] && [ -r "$copy" ] && cmp -s -- "$copy" "$1"
}

if ! command -v cmp >/dev/null 2>&1; then
    printf 'The program cmp (package diffutils) is needed to tell the helper'\''s browser registrations from other programs'\''. Nothing was removed.\n' >&2
    exit 1
fi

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
    printf 'Cannot ask whether to remove the Whisper helper: there is no terminal and no window to ask in (zenity). Nothing was removed. Run %s in a terminal.\n' "$script" >&2
    exit 1
fi

# The install folder that a link in the data folder leads to lies elsewhere,
# on a disk that may not be there now. Then it cannot be told from a folder
# that is gone, and removing the rest would leave the models with no way to
# remove them: nothing goes.
if [ "$named_root" != "$root" ] && [ ! -e "$root" ] && [ ! -L "$root" ]; then
    refuse "Nothing was removed, since the install folder $root cannot be reached: connect the disk that holds it and run this again."
fi
# Whether the data folder's name is a link to the install folder, known
# before the folder goes.
named_link=
if [ "$named_root" != "$root" ] && [ -L "$named_root" ] && [ "$named_root" -ef "$root" ]; then
    named_link=1
fi

# Setup's folders, and the ones this environment names where they differ.
case ${XDG_CONFIG_HOME:-} in
    /*) config=$XDG_CONFIG_HOME ;;
    *) case ${HOME:-} in /*) config=$HOME/.config ;; *) config= ;; esac ;;
esac
if [ -n "$config" ]; then
    for browser in google-chrome chromium; do
        folder=$config/$browser/NativeMessagingHosts
        known=
        for recorded in "$@"; do
            if [ "$recorded" = "$folder" ]; then
                known=1
            fi
        done
        if [ -z "$known" ]; then
            set -- "$@" "$folder"
        fi
    done
fi
for folder in "$@"; do
    for host in com.local.veroka_whisper com.local.veroka_pronunciation; do
        manifest=$folder/$host.json
        # Setup writes plain files: a link, a folder or a pipe under the
        # name is not its work, and is never opened.
        if [ ! -f "$manifest" ] || [ -L "$manifest" ]; then
            if unknown "$manifest"; then
                tell "Left $manifest in place, if it is there: a folder on its way cannot be searched."
            fi
            continue
        fi
        if [ ! -r "$manifest" ]; then
            printf 'Left %s in place: it cannot be read, so it cannot be told apart from another program'\''s.\n' "$manifest" >&2
            continue
        fi
        case $host in
            com.local.veroka_whisper) kept=$kept_whisper ;;
            *) kept=$kept_pronunciation ;;
        esac
        if is_ours "$manifest" "$host" "$kept"; then
            error=$(rm -f -- "$manifest" 2>&1) || fail "$error"
        fi
    done
done
# Only what the installation made goes: the bin folder, the data folder and
# what a killed installer left (unpacking folders and their lock files), each
# only as an entry of its own, never through a link: a link is not followed
# and stays, as does everything else, which is the user's. The install folder
# goes only once it is empty.
left=
removed_root=
if [ -L "$root" ]; then
    left="Left $root in place: it is a link now, and the removal follows none."
elif [ -d "$root" ]; then
    others=
    for entry in "$root"/* "$root"/.[!.]* "$root"/..?*; do
        if [ ! -e "$entry" ] && [ ! -L "$entry" ]; then
            continue
        fi
        name=${entry##*/}
        case $name in
            "$bin_name"|data|.setup-*)
                if [ ! -L "$entry" ]; then
                    error=$(rm -rf -- "$entry" 2>&1) || fail "$error"
                    if [ -e "$entry" ] || [ -L "$entry" ]; then
                        fail "$entry is still there."
                    fi
                    continue
                fi
                ;;
        esac
        others=${others:+$others, }$name
    done
    if [ -n "$others" ]; then
        left="Left $root in place with what the Whisper helper did not put there: $others"
    else
        error=$(rmdir -- "$root" 2>&1) || fail "$error"
        removed_root=1
    fi
fi
# The link by which the data folder reached an install folder elsewhere goes
# once this run has removed that folder; while the folder stays, or when it
# was not there to remove, the link stays with it.
if [ -n "$removed_root" ] && [ -n "$named_link" ] && [ -L "$named_root" ] && [ ! -e "$named_root" ]; then
    error=$(rm -f -- "$named_root" 2>&1) || fail "$error"
fi
if [ -n "$left" ]; then
    printf '%s\n' "$left" >&2
    if [ -n "$asked_in_window" ]; then
        /usr/bin/zenity --info --no-markup --title='Whisper removal' --text="$left" 2>/dev/null
    fi
fi
error=$(rm -f -- "$script" 2>&1) || fail "$error"
rmdir -- "$vendor" 2>/dev/null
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

// Each path in single quotes, separated by blanks: one word for the shell
// each, whatever they hold.
std::string shellWords(const std::vector<fs::path>& paths) {
    std::string words;
    for (const auto& path : paths) {
        if (!words.empty()) words += ' ';
        words += shellQuoted(path.string());
    }
    return words;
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

// The manifest that setup wrote for the host beside the program in the bin
// folder, as its bytes; empty when there is none yet, or when what is there
// is not a small regular file.
std::string setupsManifest(const fs::path& bin, std::string_view hostName) {
    auto bytes = readWholeFile(bin / (std::string(hostName) + ".json"));
    if (!bytes || bytes->size() > manifestLimit) return {};
    return std::move(*bytes);
}

}  // namespace

fs::path uninstallerPath(const fs::path& installRoot) { return installRoot.parent_path() / "uninstall-whisper"; }

std::string uninstallScript(const UninstallValues& values) {
    const fs::path& named = values.namedRoot.empty() ? values.root : values.namedRoot;
    return filled(scriptTemplate, {{"ROOT_NOTE", commentSafe(values.root.string())},
                                   {"COMMAND_NOTE", commentSafe(shellQuoted(values.script.string()))},
                                   {"ROOT", shellQuoted(values.root.string())},
                                   {"NAMED_ROOT", shellQuoted(named.string())},
                                   {"BIN_NAME", shellQuoted(std::string(binFolderName))},
                                   {"SCRIPT", shellQuoted(values.script.string())},
                                   {"VENDOR", shellQuoted(values.script.parent_path().string())},
                                   {"WHISPER_MANIFEST", shellQuoted(values.whisperManifest)},
                                   {"PRONUNCIATION_MANIFEST", shellQuoted(values.pronunciationManifest)},
                                   {"HOST_FOLDERS", shellWords(values.hostFolders)}});
}

std::string uninstallScript(const fs::path& installRoot, const fs::path& scriptPath) {
    return uninstallScript({.root = installRoot,
                            .namedRoot = installRoot,
                            .script = scriptPath,
                            .whisperManifest = {},
                            .pronunciationManifest = {},
                            .hostFolders = {}});
}

Status registerUninstaller(const fs::path& installRoot, const fs::path& namedRoot) {
    fs::path bin = installRoot / binFolderName;
    UninstallValues values{.root = installRoot,
                           .namedRoot = namedRoot,
                           .script = uninstallerPath(namedRoot),
                           .whisperManifest = setupsManifest(bin, whisperHostName),
                           .pronunciationManifest = setupsManifest(bin, pronunciationHostName),
                           .hostFolders = {}};
    // Setup runs with the installer's environment, so these are the folders
    // it writes to. Without them setup fails before it registers anything.
    if (auto folders = platform::browserHostFolders()) values.hostFolders = std::move(*folders);
    if (auto written = replaceFile(values.script, uninstallScript(values), 0700); !written)
        return fail(registerFailed + written.error().text);
    return {};
}

Status registerUninstaller(const fs::path& installRoot) { return registerUninstaller(installRoot, installRoot); }

const bool registersBeforeSetup = true;

}  // namespace murmelo::installer
