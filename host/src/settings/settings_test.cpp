// Download settings of the test host. The addresses lead to a mirror on the
// loopback interface that the tests start; its port comes from
// MURMELO_TEST_MIRROR_PORT, read only by this build, and with
// MURMELO_TEST_MIRROR_TLS=1 it is reached over HTTPS. MURMELO_TEST_CA_BUNDLE
// names the one certificate bundle that HTTPS then trusts instead of the
// system's store. The catalogue keeps the
// three real rows (served from the mirror) and adds fixture models that the
// tests can afford to download; the default model is the real English test
// model, since no mirror here can serve a file with medium.en's digest. The
// pronunciation model is the test model of the set-up, under the real file
// name, and the allowed extension is the tests' own, whose ID comes from the
// key in the tests' fixtures. The runtime archive (of the Windows build) is
// the tests' repacked Windows CPython, pinned like the models; the mirror
// serves it under the release path.
#include <cstdlib>
#include <string>
#include <string_view>

#include "settings/settings.h"

#ifndef TEST_MODEL_SHA256
#define TEST_MODEL_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef TEST_MODEL_SIZE
#define TEST_MODEL_SIZE 0
#endif
#ifndef TEST_PRONUNCIATION_MODEL_SHA256
#define TEST_PRONUNCIATION_MODEL_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef TEST_PRONUNCIATION_MODEL_SIZE
#define TEST_PRONUNCIATION_MODEL_SIZE 0
#endif
#ifndef TEST_RUNTIME_ARCHIVE_SHA256
#define TEST_RUNTIME_ARCHIVE_SHA256 "0000000000000000000000000000000000000000000000000000000000000000"
#endif
#ifndef TEST_RUNTIME_ARCHIVE_SIZE
#define TEST_RUNTIME_ARCHIVE_SIZE 0
#endif
#ifndef TEST_EXTENSION_ID
#define TEST_EXTENSION_ID "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"
#endif

namespace murmelo {

namespace {

std::string mirrorAddress() {
    const char* port = std::getenv("MURMELO_TEST_MIRROR_PORT");
    const char* tls = std::getenv("MURMELO_TEST_MIRROR_TLS");
    std::string scheme = tls && std::string_view(tls) == "1" ? "https" : "http";
    return scheme + "://127.0.0.1:" + (port && *port ? port : "47613");
}

// The tests point this at a missing or too old interpreter.
std::string systemPython() {
    const char* python = std::getenv("MURMELO_TEST_SYSTEM_PYTHON");
    return python && *python ? python : "/usr/bin/python3";
}

std::chrono::seconds recognitionDeadline() {
    const char* seconds = std::getenv("MURMELO_TEST_DEADLINE_SECONDS");
    if (seconds && *seconds) return std::chrono::seconds(std::atoll(seconds));
    return std::chrono::seconds(1500);
}

// The tests of a stalling server set a few seconds.
std::chrono::seconds downloadStallTime() {
    const char* seconds = std::getenv("MURMELO_TEST_STALL_SECONDS");
    if (seconds && *seconds) return std::chrono::seconds(std::atoll(seconds));
    return downloadStallTimeShipped;
}

TrustStore trustStore() {
    const char* bundle = std::getenv("MURMELO_TEST_CA_BUNDLE");
    if (bundle && *bundle) return {{bundle}, {}};
    return systemTrustStore();
}

std::vector<CatalogueEntry> testCatalogue() {
    std::vector<CatalogueEntry> catalogue = publishedModels();
    catalogue.insert(catalogue.end(), {
                // A real English model for end-to-end recognition.
                {"test-tiny.en", {"ggml-test-tiny.en.bin", TEST_MODEL_SHA256, TEST_MODEL_SIZE}, "tiny.en"},
                // A small file with the GGML magic, for download tests: 4,096 bytes,
                // "lmgg" followed by the bytes i % 251 for i = 4 .. 4095.
                {"test-fixture",
                 {"ggml-test-fixture.bin", "d889d40b60f56c5a548e4114f6af49005e2f144dd2bf63ca94940f20090897af", 4096},
                 "tiny.en"},
            });
    return catalogue;
}

}  // namespace

const Settings& buildSettings() {
    static const Settings settings{
        .catalogue = testCatalogue(),
        .defaultModel = "test-tiny.en",
        .modelBase = mirrorAddress() + "/models/",
        .recognitionDeadline = recognitionDeadline(),
        .downloadStallTime = downloadStallTime(),
        .pronunciationModel = {pronunciationModelFile, TEST_PRONUNCIATION_MODEL_SHA256, TEST_PRONUNCIATION_MODEL_SIZE},
        .pronunciationModelAddress = pronunciationModelAddress(mirrorAddress() + "/pronunciation"),
        .pronunciationModelBundle = "",
        .packageIndex = mirrorAddress() + "/simple",
        .runtimeArchive = {runtimeArchiveFile, TEST_RUNTIME_ARCHIVE_SHA256, TEST_RUNTIME_ARCHIVE_SIZE},
        .runtimeArchiveAddress = runtimeArchiveAddress(mirrorAddress() + "/runtime"),
        .allowedOrigin = std::string("chrome-extension://") + TEST_EXTENSION_ID + "/",
        .systemPython = systemPython(),
        .trustStore = trustStore(),
    };
    return settings;
}

}  // namespace murmelo
