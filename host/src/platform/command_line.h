#pragma once

// A Windows command line from an argument vector, quoted so that the
// system's own splitting (CommandLineToArgvW, the C runtime) gives back
// exactly the elements. Pure text work, so it is built and tested on every
// platform.

#include <string>
#include <vector>

namespace murmelo::platform {

// The program and its arguments, each element quoted when it is empty or
// holds a space, a tab or a double quote, and separated by one blank.
std::string windowsCommandLine(const std::vector<std::string>& elements);

}  // namespace murmelo::platform
