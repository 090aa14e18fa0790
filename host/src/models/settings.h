#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace murmelo {

// Limits of every download, the same in every build. The time limit covers
// connecting, following redirects and reading the whole body: the largest
// model is about 1 GB, so 45 minutes leaves room for a slow line while still
// ending a transfer that has stalled for good.
inline constexpr std::chrono::minutes downloadTimeLimit{45};
inline constexpr long downloadMaxRedirects = 10;
// Follows the model's file name in its download address.
inline constexpr const char* modelAddressSuffix = "?download=true";

// The expected identity of one downloadable file.
struct ModelSpec {
    std::string file;    // file name in its destination folder
    std::string digest;  // SHA-256, 64 lower-case hexadecimal digits
    std::int64_t size = 0;
};

struct CatalogueEntry {
    std::string name;       // the model name that requests use
    ModelSpec spec;
    std::string dtwPreset;  // the recogniser's alignment-head preset
};

// Every address, size and digest of a download, in one place. The shipped
// host and the test host are linked with different definitions of
// buildSettings(); nothing reads an address from the environment or a file
// in the shipped build.
struct Settings {
    std::vector<CatalogueEntry> catalogue;  // in listing order
    std::string defaultModel;               // what setup installs and a comparison without a model uses
    std::string modelBase;                  // followed by the file name and "?download=true"
    std::chrono::seconds recognitionDeadline{1500};
    // The phoneme recogniser of the pronunciation assessment, and where it is
    // downloaded from; an empty address means the build has none.
    ModelSpec pronunciationModel;
    std::string pronunciationModelAddress;
    // The package index of the private runtime's pip; empty for pip's own.
    std::string packageIndex;
    // The one extension that may talk to the registered hosts.
    std::string allowedOrigin;
    // The CPython whose virtual environment becomes the private runtime.
    std::string systemPython = "/usr/bin/python3";
};

// The pronunciation model is the quantized ONNX export of a phoneme
// recogniser, pinned to one revision of the repository that serves it.
inline constexpr const char* pronunciationModelFile = "pronunciation-xlsr-v2.onnx";
inline constexpr const char* pronunciationModelPath =
    "/resolve/ad0f63cd58fc1bb1e9c261a3b4135997a31c2e58/onnx/model_quantized.onnx";

// The pronunciation model's address under a repository's base address; empty
// when the base is.
std::string pronunciationModelAddress(const std::string& repositoryBase);

// The three published Whisper models, in listing order. Both builds list
// them; only where they are downloaded from differs.
const std::vector<CatalogueEntry>& publishedModels();

const Settings& buildSettings();

}  // namespace murmelo
