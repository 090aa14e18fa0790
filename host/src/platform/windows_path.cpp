/*
 * Classifies a path by its first two or three characters alone, never asking the file system.
 */
#include "platform/windows_path.h"

namespace murmelo::platform {

namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

bool isWindowsAbsolutePath(std::string_view path) {
    // The size test must come first, as it keeps the indexing inside the view.
    if (path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2])) return true;
    return path.size() >= 2 && isSeparator(path[0]) && isSeparator(path[1]);
}

}  // namespace murmelo::platform
