// Writes the removal script for the install root given as the first argument,
// as the installer does, so that tests can run the script without a setup.
// A second argument is the root as the data folder names it, a link to the
// first.
#include <cstdio>

#include "uninstall.h"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::fputs("usage: uninstall_probe INSTALL-ROOT [NAMED-ROOT]\n", stderr);
        return 2;
    }
    auto written = murmelo::installer::registerUninstaller(argv[1], argv[argc - 1]);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().text.c_str());
        return 1;
    }
    return 0;
}
