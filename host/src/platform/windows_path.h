#pragma once

// How Windows tells an absolute path from a relative one. Pure text work, so
// it is built and tested on every platform.

#include <string_view>

namespace murmelo::platform {

// True for a drive letter and a colon followed by a separator ("C:\Users",
// "c:/x") and for a path that begins with two separators (a network share
// "\\server\share" or a device path "\\?\C:\"). "C:" alone, "C:x", "\x" and
// the empty text are relative: they depend on the current drive or folder.
bool isWindowsAbsolutePath(std::string_view path);

}  // namespace murmelo::platform
