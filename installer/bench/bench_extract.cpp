// Unpacks the embedded shipped payload into the given empty folder, once, as
// the installer does: the program the benchmark times against tar.
#include <cstdio>

#include "payload.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: bench_extract EMPTY-FOLDER\n", stderr);
        return 2;
    }
    auto extracted = murmelo::installer::extract(murmelo::installer::embeddedPayload(), argv[1]);
    if (!extracted) {
        std::fprintf(stderr, "%s\n", extracted.error().text.c_str());
        return 1;
    }
    return 0;
}
