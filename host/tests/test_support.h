#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

// Set in the checking build: a sanitizer reserves far more address space than
// a test that limits it leaves, so such tests are skipped there.
#if defined(__SANITIZE_ADDRESS__)
#define MURMELO_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer)
#define MURMELO_SANITIZED 1
#endif
#endif

namespace murmelo::testing {

struct RunResult {
    std::string output;
    std::string error;
    int exitCode = -1;
    // How many bytes of the input the program took before its input closed.
    std::size_t inputTaken = 0;
};

// Runs a program with the given bytes on its standard input (then closed)
// and collects its output streams and exit code.
RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input, const std::vector<std::string>& environment = {});

// A frame: 4-byte little-endian length, then the body.
std::string frameOf(const std::string& body);

// Splits a stream of frames into bodies; fails the test on a torn frame.
std::vector<std::string> framesIn(const std::string& stream);

// A private folder removed at the end of the test.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

void writeFile(const std::filesystem::path& path, const std::string& content, bool executable = false);
std::string readFile(const std::filesystem::path& path);

}  // namespace murmelo::testing

// The tests name these without their namespace.
namespace murmelo {
namespace fs = std::filesystem;
using testing::frameOf;
using testing::readFile;
using testing::runProgram;
using testing::TempDir;
using testing::writeFile;
}  // namespace murmelo
