#include "settings/settings.h"

#include <cstdlib>
#include <string>

// The pronunciation model. With the address of the repository that serves
// the designed model (PRONUNCIATION_MODEL_BASE), setup downloads that. Without
// it the build carries the project's phone model in its payload, pinned by
// the build (BUNDLED_PRONUNCIATION_MODEL_*), and setup installs it from the
// bin folder.
#if defined(PRONUNCIATION_MODEL_BASE)
#define PRONUNCIATION_MODEL_SPEC \
    {pronunciationModelFile, "1e03fc69aa5be1f365a94ffa17c060feafdadb626b8a662b7ba6b36cb9f0577e", 355216594}
#define PRONUNCIATION_MODEL_ADDRESS pronunciationModelAddress(PRONUNCIATION_MODEL_BASE)
#define PRONUNCIATION_MODEL_BUNDLE ""
#elif defined(BUNDLED_PRONUNCIATION_MODEL_FILE) && defined(BUNDLED_PRONUNCIATION_MODEL_SHA256) && \
    defined(BUNDLED_PRONUNCIATION_MODEL_SIZE)
#define PRONUNCIATION_MODEL_SPEC \
    {BUNDLED_PRONUNCIATION_MODEL_FILE, BUNDLED_PRONUNCIATION_MODEL_SHA256, BUNDLED_PRONUNCIATION_MODEL_SIZE}
#define PRONUNCIATION_MODEL_ADDRESS ""
#define PRONUNCIATION_MODEL_BUNDLE BUNDLED_PRONUNCIATION_MODEL_FILE
#else
// A build that neither has the address nor carries the model: setup says so.
#define PRONUNCIATION_MODEL_SPEC \
    {pronunciationModelFile, "1e03fc69aa5be1f365a94ffa17c060feafdadb626b8a662b7ba6b36cb9f0577e", 355216594}
#define PRONUNCIATION_MODEL_ADDRESS ""
#define PRONUNCIATION_MODEL_BUNDLE ""
#endif
// The same for the host that serves the private runtime's archive
// (RUNTIME_RELEASE_HOST, used by the Windows build).
#ifndef RUNTIME_RELEASE_HOST
#define RUNTIME_RELEASE_HOST ""
#endif

namespace murmelo {

namespace {

constexpr const char* defaultModelName = "medium.en";

// The catalogue users get. The shipped-check build (murmelo-shipped-check,
// made for the tests and never shipped) is this build with one change: the
// default model is pinned to the English test model's size and SHA-256
// (SHIPPED_CHECK_DEFAULT_MODEL_*), so that the tests can run the shipped
// setup offline with that model in place under the default model's file name.
// Its Windows build also takes its addresses from the tests' mirror (below).
std::vector<CatalogueEntry> catalogue() {
    std::vector<CatalogueEntry> entries = publishedModels();
#if defined(SHIPPED_CHECK_DEFAULT_MODEL_SHA256) && defined(SHIPPED_CHECK_DEFAULT_MODEL_SIZE)
    for (CatalogueEntry& entry : entries)
        if (entry.name == defaultModelName)
            entry.spec = {entry.spec.file, SHIPPED_CHECK_DEFAULT_MODEL_SHA256, SHIPPED_CHECK_DEFAULT_MODEL_SIZE};
#endif
#if defined(SHIPPED_CHECK_DEFAULT_MODEL_PRESET)
    // The test model's own alignment heads, so that the tests can compare
    // with it under the default model's name.
    for (CatalogueEntry& entry : entries)
        if (entry.name == defaultModelName) entry.dtwPreset = SHIPPED_CHECK_DEFAULT_MODEL_PRESET;
#endif
    return entries;
}

const Settings& shippedSettings() {
    static const Settings settings{
        .catalogue = catalogue(),
        .defaultModel = defaultModelName,
        .modelBase = "https://huggingface.co/ggerganov/whisper.cpp/resolve/main/",
        .recognitionDeadline = std::chrono::seconds(1500),
        .pronunciationModel = PRONUNCIATION_MODEL_SPEC,
        .pronunciationModelAddress = PRONUNCIATION_MODEL_ADDRESS,
        .pronunciationModelBundle = PRONUNCIATION_MODEL_BUNDLE,
        // pip, run isolated, then uses its own default index.
        .packageIndex = "",
        .runtimeArchive = {runtimeArchiveFile, "3e4a35e3c238e5090d36bf95c041d9052bc82d6e298cb912ba7f70f6c66cf81a",
                           49096635},
        .runtimeArchiveAddress = runtimeArchiveAddress(RUNTIME_RELEASE_HOST),
        .allowedOrigin = "chrome-extension://kdjlfmbhogcapnieglkbfamnjdopchei/",
        .systemPython = "/usr/bin/python3",
    };
    return settings;
}

#if defined(SHIPPED_CHECK_MIRROR)
// The shipped-check build for the tests under Wine also fetches from the
// tests' loopback mirror, on the port that they give in
// MURMELO_TEST_MIRROR_PORT: the English model, the runtime archive and the
// package index, each at the path the shipped address has there. What it
// fetches is checked against the shipped pins, the default model's aside.
Settings withMirror(Settings settings) {
    const char* port = std::getenv("MURMELO_TEST_MIRROR_PORT");
    std::string mirror = std::string("http://127.0.0.1:") + (port && *port ? port : "47613");
    settings.modelBase = mirror + "/models/";
    settings.runtimeArchiveAddress = runtimeArchiveAddress(mirror + "/runtime");
    settings.packageIndex = mirror + "/simple";
    return settings;
}
#endif

}  // namespace

const Settings& buildSettings() {
#if defined(SHIPPED_CHECK_MIRROR)
    static const Settings settings = withMirror(shippedSettings());
    return settings;
#else
    return shippedSettings();
#endif
}

}  // namespace murmelo
