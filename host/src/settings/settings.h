#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace murmelo {

// Limits of every download, the same in every build. A transfer that stalls
// is ended by the low-speed limit below, so the time limit, which covers
// connecting, following redirects and reading the whole body, only has to
// bound a transfer that still moves: four hours let a line of 75 kB/s (0.6
// Mbit/s) fetch the largest model, about 1.1 GB.
inline constexpr std::chrono::hours downloadTimeLimit{4};
inline constexpr long downloadMaxRedirects = 10;
// A download fails as stalled when, for downloadStallTime (a setting, below)
// in a row, fewer than this many bytes a second arrived. 1 kB/s is far below
// any line that could fetch a model within the time limit, so only a
// transfer that has as good as stopped trips it; the two minutes ride out a
// dropped Wi-Fi link or a TCP retransmission backing off, yet end a dead
// server's download in minutes instead of hours.
inline constexpr long downloadLowSpeed = 1000;
inline constexpr std::chrono::seconds downloadStallTimeShipped{120};
// Connecting, with the TLS handshake, gets a bound of its own.
inline constexpr std::chrono::seconds downloadConnectLimit{60};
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

// Where HTTPS downloads find the certificate authorities they trust: the
// first of the bundle files that exists, else the folder of certificates.
// The host carries its own TLS library, whose compiled-in default folder
// exists on Debian and Ubuntu only, so it looks where the common
// distributions keep their system store instead: Debian, Ubuntu, Arch and
// Alpine; Fedora, RHEL and CentOS; openSUSE; the newer Fedora/RHEL layout;
// and last the hashed certificate folder. Servers are always verified.
struct TrustStore {
    std::vector<std::filesystem::path> bundles;
    std::filesystem::path folder;
};

// On Windows the TLS library is the system's own (Schannel), which reads the
// system's store by itself: nothing is named, and a file or folder named
// there would be refused.
inline TrustStore systemTrustStore() {
#if defined(_WIN32)
    return {};
#else
    return {{"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt", "/etc/ssl/ca-bundle.pem",
             "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"},
            "/etc/ssl/certs"};
#endif
}

// Every address, size and digest of a download, in one place. The shipped
// host and the test host are linked with different definitions of
// buildSettings(); nothing reads an address from the environment or a file
// in the shipped build.
struct Settings {
    std::vector<CatalogueEntry> catalogue;  // in listing order
    std::string defaultModel;               // what setup installs and a comparison without a model uses
    std::string modelBase;                  // followed by the file name and "?download=true"
    std::chrono::seconds recognitionDeadline{1500};
    // How long a download may go on at less than downloadLowSpeed.
    std::chrono::seconds downloadStallTime = downloadStallTimeShipped;
    // The phoneme recogniser of the pronunciation assessment, installed in the
    // models folder under its spec's file name. It comes either from the file
    // of the bin folder named by pronunciationModelBundle, which the payload
    // carries, or, when that is empty, from pronunciationModelAddress; an
    // empty address then means the build has none.
    ModelSpec pronunciationModel;
    std::string pronunciationModelAddress;
    std::string pronunciationModelBundle;
    // The package index of the private runtime's pip; empty for pip's own.
    std::string packageIndex;
    // Where the private runtime comes from as an archive of a standalone
    // CPython (on the platforms that download it); an empty address means
    // the build has none.
    ModelSpec runtimeArchive;
    std::string runtimeArchiveAddress;
    // The one extension that may talk to the registered hosts.
    std::string allowedOrigin;
    // The CPython whose virtual environment becomes the private runtime.
    std::string systemPython = "/usr/bin/python3";
    TrustStore trustStore = systemTrustStore();
};

// The pronunciation model is the quantized ONNX export of a phoneme
// recogniser, pinned to one revision of the repository that serves it.
inline constexpr const char* pronunciationModelFile = "pronunciation-xlsr-v2.onnx";
inline constexpr const char* pronunciationModelPath =
    "/resolve/ad0f63cd58fc1bb1e9c261a3b4135997a31c2e58/onnx/model_quantized.onnx";

// The pronunciation model's address under a repository's base address; empty
// when the base is.
std::string pronunciationModelAddress(const std::string& repositoryBase);

// The runtime archive: the standalone CPython 3.11.18 of release 20261124
// for 64-bit Windows, in its "install_only" layout, which unpacks to one
// folder "python" holding "python.exe". Its file is the platform triple.
inline constexpr const char* runtimeArchiveFile = "x86_64-pc-windows-msvc";
inline constexpr const char* runtimeArchivePath =
    "/astral-sh/python-build-standalone/releases/download/20261124/"
    "cpython-3.11.18%2B20261124-x86_64-pc-windows-msvc-install_only.tar.gz";

// The runtime archive's address on a release host; empty when the host is.
std::string runtimeArchiveAddress(const std::string& releaseHost);

// The three published Whisper models, in listing order. Both builds list
// them; only where they are downloaded from differs.
const std::vector<CatalogueEntry>& publishedModels();

const Settings& buildSettings();

}  // namespace murmelo
