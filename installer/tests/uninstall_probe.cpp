// Writes the removal script for the install root given as the only argument,
// as the installer does after a successful setup, so that tests can run the
// script without a setup.
#include <cstdio>

#include "uninstall.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: uninstall_probe INSTALL-ROOT\n", stderr);
        return 2;
    }
    auto written = murmelo::installer::registerUninstaller(argv[1]);
    if (!written) {
        std::fprintf(stderr, "%s\n", written.error().text.c_str());
        return 1;
    }
    return 0;
}
