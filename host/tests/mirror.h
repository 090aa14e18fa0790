#pragma once

#include <string>
#include <string_view>

namespace murmelo::testing {

// The loopback download mirror (tests/fixtures/mirror.py), started for one
// test and stopped when the test ends.
class Mirror {
public:
    // With a PEM file of certificate chain and key, the mirror speaks HTTPS.
    explicit Mirror(const std::string& tlsPem = {});
    ~Mirror();
    Mirror(const Mirror&) = delete;
    Mirror& operator=(const Mirror&) = delete;

    int port() const { return port_; }
    // The full address of a path on the mirror, such as "/fixture/exact".
    std::string address(std::string_view path) const;
    // The address that the test host's settings build from the port.
    std::string modelBase() const { return address("/models/"); }
    // The body of a GET request to a path on the mirror.
    std::string get(std::string_view path) const;
    // How many GET requests the path has had, query strings ignored.
    int requests(std::string_view path) const;

private:
    int pid_ = -1;
    int stdinPipe_ = -1;
    int port_ = 0;
    bool tls_ = false;
};

// The fixture model that the mirror serves: "lmgg", then i % 251 for i = 4 .. 4095.
std::string fixtureBytes();
inline constexpr const char* fixtureDigest = "d889d40b60f56c5a548e4114f6af49005e2f144dd2bf63ca94940f20090897af";
inline constexpr long long fixtureSize = 4096;

// A port on 127.0.0.1 where nothing listens.
int closedPort();

}  // namespace murmelo::testing

// The tests name these without their namespace.
namespace murmelo {
using testing::fixtureBytes;
using testing::Mirror;
}  // namespace murmelo
