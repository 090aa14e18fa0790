/*
 * Helpers for tests that drive a real program from outside. One starts it, feeds its standard
 * input and gathers its output, error text and exit code; two more build a framed message and
 * split a collected stream into bodies again. The rest give a test its own folder and write or
 * read files. Failing to get pipes or a folder aborts the run, while a program that cannot start
 * or a torn frame is recorded as a test failure.
 */
#include "test_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

extern char** environ;

namespace murmelo::testing {

RunResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                     const std::string& input, const std::vector<std::string>& environment) {
    // A program that stops reading makes the write fail, not end the tests.
    signal(SIGPIPE, SIG_IGN);
    int in[2], out[2], err[2];
    // Close-on-exec keeps the child from inheriting the parent's ends: holding in[1] itself, it
    // would never see its input end. The copies made by dup2 below do not carry the flag.
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> envStrings;
    for (char** e = environ; *e; ++e) envStrings.emplace_back(*e);
    for (const auto& e : environment) envStrings.push_back(e);
    std::vector<char*> envp;
    for (auto& e : envStrings) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid;
    int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent gives up the child's ends, or its own copies of out[1] and err[1] would keep the
    // reads below from ever reaching the end.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    RunResult result;
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        ADD_FAILURE() << "cannot start " << program << ": " << strerror(spawned);
        return result;
    }
    // Feed the input and drain both outputs together, so that a large
    // request cannot deadlock against a reply.
    fcntl(in[1], F_SETFL, O_NONBLOCK);
    size_t fed = 0;
    int inFd = in[1];
    if (input.empty()) {
        close(inFd);
        inFd = -1;
    }
    bool outOpen = true, errOpen = true;
    char buffer[65536];
    while (outOpen || errOpen || inFd >= 0) {
        pollfd fds[3];
        int n = 0;
        if (outOpen) fds[n++] = {out[0], POLLIN, 0};
        if (errOpen) fds[n++] = {err[0], POLLIN, 0};
        if (inFd >= 0) fds[n++] = {inFd, POLLOUT, 0};
        if (poll(fds, static_cast<nfds_t>(n), -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // A hangup or error shows in revents without being asked for, so a closed stream is
            // read too and reports its end.
            if (!fds[i].revents) continue;
            if (fds[i].fd == inFd) {
                ssize_t put = write(inFd, input.data() + fed, input.size() - fed);
                if (put > 0) fed += static_cast<size_t>(put);
                // Stored before a failed write pushes fed to the full size: if 65536 of 100000
                // bytes went in and the reader then left, this stays 65536.
                result.inputTaken = fed;
                if (put < 0 && errno != EAGAIN) fed = input.size();  // the reader has gone
                if (fed == input.size()) {
                    close(inFd);
                    inFd = -1;
                }
                continue;
            }
            ssize_t got = read(fds[i].fd, buffer, sizeof buffer);
            if (got <= 0) {
                if (fds[i].fd == out[0]) outOpen = false;
                else errOpen = false;
                continue;
            }
            (fds[i].fd == out[0] ? result.output : result.error).append(buffer, static_cast<size_t>(got));
        }
        // Once the program's outputs are closed it reads no more input.
        if (!outOpen && !errOpen && inFd >= 0) {
            close(inFd);
            inFd = -1;
        }
    }
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // An end by signal becomes 128 plus its number, as in a shell: signal 9 gives 137.
    result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

// Shifting puts the low byte first whatever the host's byte order: a body of 300 bytes gets the
// header 2C 01 00 00.
std::string frameOf(const std::string& body) {
    std::string framed(4, '\0');
    uint32_t length = static_cast<uint32_t>(body.size());
    for (int i = 0; i < 4; ++i) framed[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return framed + body;
}

std::vector<std::string> framesIn(const std::string& stream) {
    std::vector<std::string> frames;
    size_t at = 0;
    while (at < stream.size()) {
        if (stream.size() - at < 4) {
            ADD_FAILURE() << "torn frame header";
            break;
        }
        // Each byte passes through unsigned char, since a signed char would widen with its upper
        // bits set: C8 00 00 00 must read as 200.
        uint32_t length = 0;
        for (int i = 0; i < 4; ++i)
            length |= static_cast<uint32_t>(static_cast<unsigned char>(stream[at + static_cast<size_t>(i)])) << (8 * i);
        at += 4;
        if (stream.size() - at < length) {
            ADD_FAILURE() << "torn frame body";
            break;
        }
        frames.push_back(stream.substr(at, length));
        at += length;
    }
    return frames;
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "murmelo-test-XXXXXX").string();
    // mkdtemp replaces the X's in place, so pattern then holds the real name.
    if (!mkdtemp(pattern.data())) std::abort();
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

void writeFile(const std::filesystem::path& path, const std::string& content, bool executable) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of this statement, so the content is written out
    // before the mode changes or the file is run.
    std::ofstream(path, std::ios::binary) << content;
    if (executable)
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream content;
    // A file that cannot be opened gives an empty string, just like an empty file.
    content << file.rdbuf();
    return content.str();
}

}  // namespace murmelo::testing
