#pragma once

// The way to remove the toolkit again: a self-contained shell script beside
// the install root that removes the browser registrations that setup wrote
// (a manifest is setup's when its bytes are exactly the ones setup wrote),
// what the installation made in the root (the bin folder, the data folder
// with all models, runtime and cache, the leftovers of killed installers),
// the root itself once it is empty, itself, and the vendor folder when
// nothing else is left in it. Nothing else in the root is touched and no link
// is followed: a root that holds the user's own files stays, and the script
// names what it left. A root elsewhere that cannot be reached (a disk that is
// not there) stops it before anything goes, and the link to a root goes only
// once the script has removed the root.

#include <filesystem>
#include <string>
#include <vector>

#include "base/error.h"

namespace murmelo::installer {

// Where the removal script of the installation at the install root lives.
std::filesystem::path uninstallerPath(const std::filesystem::path& installRoot);

// What the removal script removes.
struct UninstallValues {
    // The install root with every link resolved: the folder whose contents
    // the installation made are removed, and then the folder when empty.
    std::filesystem::path root;
    // The root as the data folder names it; when it differs from root it is
    // a link to root, removed once root is gone.
    std::filesystem::path namedRoot;
    // Where the script is stored.
    std::filesystem::path script;
    // The manifests that setup wrote, as their bytes; empty before setup.
    std::string whisperManifest;
    std::string pronunciationManifest;
    // The folders where setup writes the browser registrations, as the
    // installer's environment names them; the removal may run in another.
    std::vector<std::filesystem::path> hostFolders;
};

std::string uninstallScript(const UninstallValues& values);

// The removal script for the installation at the install root, to be stored
// at scriptPath.
std::string uninstallScript(const std::filesystem::path& installRoot, const std::filesystem::path& scriptPath);

// Writes the removal script beside the named root, replacing an older one in
// one rename, mode 0700. It removes what the installation made in the
// resolved install root, the root when that leaves it empty, the named one
// when that is a link to it and the root is gone, and the browser manifests
// whose bytes equal the ones that setup wrote into the root's bin folder
// (read now, and read again at removal).
Status registerUninstaller(const std::filesystem::path& installRoot, const std::filesystem::path& namedRoot);

// The same for a root that its data folder names directly.
Status registerUninstaller(const std::filesystem::path& installRoot);

// Whether the installer writes the way to remove the toolkit before it
// unpacks too, so that a run that fails half-way can still be undone (the
// removal script here), or only once setup has succeeded (Windows lists only
// a finished installation among the user's programs; its entry is written
// with reg.exe, uninstall_windows.cpp).
extern const bool registersBeforeSetup;

}  // namespace murmelo::installer
