#include "mirror.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

extern char** environ;

namespace murmelo::testing {

namespace {

size_t collect(char* data, size_t, size_t count, void* user) {
    static_cast<std::string*>(user)->append(data, count);
    return count;
}

}  // namespace

Mirror::Mirror(const std::string& tlsPem) : tls_(!tlsPem.empty()) {
    int input[2], output[2];
    if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], 0);
    posix_spawn_file_actions_adddup2(&actions, output[1], 1);
    const char* plain[] = {"/usr/bin/python3", MIRROR_SCRIPT, "--exit-on-eof", nullptr};
    const char* secure[] = {"/usr/bin/python3", MIRROR_SCRIPT, "--exit-on-eof", "--tls", tlsPem.c_str(), nullptr};
    const char** argv = tls_ ? secure : plain;
    int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, const_cast<char**>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(input[0]);
    close(output[1]);
    // The mirror lives while this end of its input is open.
    stdinPipe_ = input[1];
    if (spawned != 0) {
        close(output[0]);
        ADD_FAILURE() << "cannot start the mirror: " << strerror(spawned);
        return;
    }
    std::string line;
    char c;
    while (read(output[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    close(output[0]);
    port_ = std::atoi(line.c_str());
    if (port_ <= 0) ADD_FAILURE() << "the mirror printed no port";
}

Mirror::~Mirror() {
    if (stdinPipe_ >= 0) close(stdinPipe_);
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
}

std::string Mirror::address(std::string_view path) const {
    return (tls_ ? "https://127.0.0.1:" : "http://127.0.0.1:") + std::to_string(port_) + std::string(path);
}

std::string Mirror::get(std::string_view path) const {
    std::string body;
    CURL* handle = curl_easy_init();
    std::string url = address(path);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &body);
    CURLcode code = curl_easy_perform(handle);
    curl_easy_cleanup(handle);
    if (code != CURLE_OK) ADD_FAILURE() << "mirror request " << path << ": " << curl_easy_strerror(code);
    return body;
}

int Mirror::requests(std::string_view path) const {
    return std::atoi(get("/control/count" + std::string(path)).c_str());
}

std::string fixtureBytes() {
    std::string bytes = "lmgg";
    for (int i = 4; i < 4096; ++i) bytes.push_back(static_cast<char>(i % 251));
    return bytes;
}

int closedPort() {
    // Bind an ephemeral port and let it go: nothing listens there afterwards.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    close(fd);
    return ntohs(address.sin_port);
}

}  // namespace murmelo::testing
