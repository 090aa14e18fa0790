#include "models/download.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <thread>

#include "mirror.h"
#include "test_support.h"

namespace murmelo {
namespace {

ModelSpec fixtureSpec() { return {"ggml-test-fixture.bin", testing::fixtureDigest, testing::fixtureSize}; }

std::string upperCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// Every name in a folder tree, relative to it, in sorted order.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        names.push_back(fs::relative(entry.path(), folder).string());
    std::sort(names.begin(), names.end());
    return names;
}

unsigned modeOf(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 07777;
}

// ---- downloadChecked against the loopback mirror

struct DownloadCase {
    const char* name;
    const char* path;
    std::string expectedError;  // empty: the download succeeds
    bool upperCaseDigest = false;
};

void PrintTo(const DownloadCase& c, std::ostream* out) { *out << c.name; }

class DownloadTest : public ::testing::TestWithParam<DownloadCase> {};

TEST_P(DownloadTest, AcceptsOnlyTheExactFile) {
    const auto& param = GetParam();
    Mirror mirror;
    ModelSpec spec = fixtureSpec();
    if (param.upperCaseDigest) spec.digest = upperCase(spec.digest);
    // Once into an empty folder, once over an earlier file.
    for (bool earlierFile : {false, true}) {
        SCOPED_TRACE(earlierFile ? "over an earlier file" : "into an empty folder");
        TempDir folder;
        fs::path destination = folder.path() / "model.bin";
        if (earlierFile) writeFile(destination, "earlier content");
        auto result = downloadChecked(Context::never(), mirror.address(param.path), destination, spec);
        if (param.expectedError.empty()) {
            ASSERT_TRUE(result) << result.error().text;
            EXPECT_EQ(readFile(destination), fixtureBytes());
            EXPECT_EQ(modeOf(destination), 0600u);
        } else {
            ASSERT_FALSE(result);
            EXPECT_EQ(result.error().text, param.expectedError);
            if (earlierFile)
                EXPECT_EQ(readFile(destination), "earlier content");
            else
                EXPECT_FALSE(fs::exists(destination));
        }
        // No temporary file is left, whatever happened.
        EXPECT_EQ(namesIn(folder.path()), earlierFile || param.expectedError.empty()
                                              ? std::vector<std::string>{"model.bin"}
                                              : std::vector<std::string>{});
    }
}

const std::string checksum = checksumFailed;

INSTANTIATE_TEST_SUITE_P(
    Mirror, DownloadTest,
    ::testing::Values(DownloadCase{"exact", "/fixture/exact", ""},
                      DownloadCase{"oneByteMore", "/fixture/longer", checksum},
                      DownloadCase{"oneByteLess", "/fixture/shorter", checksum},
                      DownloadCase{"oneByteChanged", "/fixture/changed", checksum},
                      DownloadCase{"endlessBody", "/fixture/endless", checksum},
                      DownloadCase{"upperCaseDigest", "/fixture/exact", checksum, true},
                      DownloadCase{"notFound", "/status/404", "download returned HTTP 404"},
                      DownloadCase{"partialContent", "/status/206", "download returned HTTP 206"},
                      // An endless body behind an error status: the body is never
                      // taken, so the status is what fails the download.
                      DownloadCase{"serverErrorEndless", "/status/500/endless", "download returned HTTP 500"},
                      DownloadCase{"otherSuccessCode", "/status/203", "download returned HTTP 203"},
                      DownloadCase{"tenRedirects", "/redirect/10", ""},
                      DownloadCase{"elevenRedirects", "/redirect/11", "Maximum (10) redirects followed"}),
    [](const auto& info) { return std::string(info.param.name); });

// An endless body, good or not, is left after the first bytes past the
// expected size. The mirror would send 256 MiB to a reader that never stops;
// what it managed to send counts the kernel's socket buffers too, hence the
// loose bound.
TEST(DownloadBound, AnEndlessBodyIsNotReadThrough) {
    for (const char* path : {"/fixture/endless", "/status/500/endless"}) {
        SCOPED_TRACE(path);
        Mirror mirror;
        TempDir folder;
        auto result = downloadChecked(Context::never(), mirror.address(path), folder.path() / "model.bin",
                                      fixtureSpec());
        ASSERT_FALSE(result);
        std::string sent;
        for (int i = 0; i < 1000 && sent.empty(); ++i) {
            sent = mirror.get("/control/sent" + std::string(path));
            if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_FALSE(sent.empty()) << "the mirror never saw the client leave";
        EXPECT_LT(std::stoll(sent), 32ll * 1024 * 1024);
    }
}

// Failures of the transport keep libcurl's own words.
TEST(DownloadTransport, FailuresCarryTheLibraryText) {
    struct Case {
        std::string address;
        std::string words;
    };
    const Case cases[] = {
        {"http://127.0.0.1:" + std::to_string(testing::closedPort()) + "/models/x", "Failed to connect"},
        {"http://[::1", "URL"},
        {"file:///etc/hostname", "Protocol \"file\" not supported"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        TempDir folder;
        fs::path destination = folder.path() / "model.bin";
        auto result = downloadChecked(Context::never(), c.address, destination, fixtureSpec());
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find(c.words), std::string::npos) << result.error().text;
        EXPECT_TRUE(namesIn(folder.path()).empty());
    }
}

TEST(DownloadTransport, MissingFolderFailsWithThePlatformError) {
    Mirror mirror;
    TempDir folder;
    auto result = downloadChecked(Context::never(), mirror.address("/fixture/exact"),
                                  folder.path() / "missing" / "model.bin", fixtureSpec());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.rfind("open " + (folder.path() / "missing" / ".download-").string(), 0), 0u)
        << result.error().text;
    EXPECT_NE(result.error().text.find(": no such file or directory"), std::string::npos) << result.error().text;
    EXPECT_EQ(mirror.requests("/fixture/exact"), 0);
}

// ---- cancellation

// Waits until the download has written part of its body, so that the
// cancellation comes in the middle of the transfer. Bounded: 20 seconds.
bool waitForPartialBody(const fs::path& folder) {
    for (int i = 0; i < 2000; ++i) {
        for (const auto& entry : fs::directory_iterator(folder)) {
            std::error_code error;
            if (entry.path().filename().string().starts_with(".download-") && fs::file_size(entry.path(), error) > 0)
                return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST(DownloadCancel, CancelFromAnotherThreadEndsASlowBody) {
    Mirror mirror;
    TempDir folder;
    fs::path destination = folder.path() / "model.bin";
    writeFile(destination, "earlier content");
    Context context = Context::never();
    Status result;
    std::thread download(
        [&] { result = downloadChecked(context, mirror.address("/slow"), destination, fixtureSpec()); });
    bool partial = waitForPartialBody(folder.path());
    context.cancel();
    download.join();
    ASSERT_TRUE(partial) << "the slow body never arrived";
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "download cancelled");
    EXPECT_EQ(readFile(destination), "earlier content");
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"model.bin"});
}

TEST(DownloadCancel, TheContextDeadlineEndsASlowBody) {
    Mirror mirror;
    TempDir folder;
    auto result = downloadChecked(Context::withDeadline(std::chrono::milliseconds(300)), mirror.address("/slow"),
                                  folder.path() / "model.bin", fixtureSpec());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "download deadline exceeded");
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(DownloadCancel, TheContextDeadlineEndsAFastBodyWhileTheHashLagsBehind) {
    // Loopback delivers faster than SHA-256 runs, so the transfer soon waits
    // for the hash to catch up; the deadline ends that wait too.
    Mirror mirror;
    TempDir folder;
    constexpr std::int64_t size = std::int64_t{4} << 30;
    ModelSpec spec{"big.bin", std::string(64, '0'), size};
    auto start = std::chrono::steady_clock::now();
    auto result = downloadChecked(Context::withDeadline(std::chrono::milliseconds(500)),
                                  mirror.address("/big/" + std::to_string(size)), folder.path() / "big.bin", spec);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "download deadline exceeded");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

TEST(DownloadCancel, AnEndedContextSendsNoRequest) {
    Mirror mirror;
    TempDir folder;
    Context context = Context::never();
    context.cancel();
    auto result =
        downloadChecked(context, mirror.address("/fixture/exact"), folder.path() / "model.bin", fixtureSpec());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text, "download cancelled");
    EXPECT_EQ(mirror.requests("/fixture/exact"), 0);
    EXPECT_TRUE(namesIn(folder.path()).empty());
}

// ---- a refused rename

TEST(DownloadRename, ADirectoryUnderTheNameFailsWithTheRenameError) {
    Mirror mirror;
    TempDir folder;
    fs::path destination = folder.path() / "model.bin";
    writeFile(destination / "inside", "kept");
    auto result = downloadChecked(Context::never(), mirror.address("/fixture/exact"), destination, fixtureSpec());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().text.rfind("rename ", 0), 0u) << result.error().text;
    EXPECT_NE(result.error().text.find(": is a directory"), std::string::npos) << result.error().text;
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"model.bin", "model.bin/inside"}));
}

// In a folder with the sticky bit, a user may create files but may not
// replace another user's file, so the rename over it is refused for real.
// The download runs in a child process as the user nobody over a file that
// root owns. Returns the error text, or "" on success.
std::string downloadAsNobody(const std::string& address, const fs::path& destination) {
    int report[2];
    if (pipe(report) != 0) return "pipe failed";
    pid_t pid = fork();
    if (pid == 0) {
        close(report[0]);
        std::string text = "cannot become nobody";
        if (setgroups(0, nullptr) == 0 && setgid(65534) == 0 && setuid(65534) == 0) {
            auto result = downloadChecked(Context::never(), address, destination, fixtureSpec());
            text = result ? "" : result.error().text;
        }
        (void)!write(report[1], text.data(), text.size());
        _exit(0);
    }
    close(report[1]);
    std::string text;
    char buffer[512];
    ssize_t got;
    while ((got = read(report[0], buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<size_t>(got));
    close(report[0]);
    waitpid(pid, nullptr, 0);
    return text;
}

TEST(DownloadRename, RefusedRenameOverTheSameFileSucceedsAndOverOtherContentFails) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a download as another user";
    Mirror mirror;
    struct Case {
        const char* name;
        std::string content;
        bool succeeds;
    };
    const Case cases[] = {
        {"expected content", fixtureBytes(), true},
        {"other content", "other content", false},
        {"expected content and one byte more", fixtureBytes() + "x", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        fs::permissions(root.path(), fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec);
        fs::path shared = root.path() / "shared";
        fs::create_directory(shared);
        fs::permissions(shared, fs::perms::all | fs::perms::sticky_bit);
        fs::path destination = shared / "model.bin";
        writeFile(destination, c.content);
        fs::permissions(destination, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

        std::string error = downloadAsNobody(mirror.address("/fixture/exact"), destination);
        if (c.succeeds) {
            EXPECT_EQ(error, "");
        } else {
            EXPECT_EQ(error.rfind("rename ", 0), 0u) << error;
            EXPECT_NE(error.find(": operation not permitted"), std::string::npos) << error;
        }
        // The rename never happened: root's file is still there as it was.
        struct stat info {};
        ASSERT_EQ(::stat(destination.c_str(), &info), 0);
        EXPECT_EQ(info.st_uid, 0u);
        EXPECT_EQ(readFile(destination), c.content);
        EXPECT_EQ(namesIn(shared), std::vector<std::string>{"model.bin"});
    }
}

// ---- matchesChecksum

TEST(MatchesChecksum, OnlyTheExactBytesUnderTheLowerCaseDigestVerify) {
    std::string fixture = fixtureBytes();
    std::string changed = fixture;
    changed[2048] = static_cast<char>(changed[2048] ^ 0xFF);
    ModelSpec upper = fixtureSpec();
    upper.digest = upperCase(upper.digest);
    struct Case {
        const char* name;
        std::optional<std::string> content;  // nullopt: no file at the path
        ModelSpec spec;
        bool verifies;
    };
    const Case cases[] = {
        {"exact", fixture, fixtureSpec(), true},
        {"missing", std::nullopt, fixtureSpec(), false},
        {"one byte more", fixture + "x", fixtureSpec(), false},
        {"one byte less", fixture.substr(0, fixture.size() - 1), fixtureSpec(), false},
        {"one byte changed", changed, fixtureSpec(), false},
        {"upper-case digest", fixture, upper, false},
        {"empty file, size 0", std::string(),
         {"empty", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855", 0}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir folder;
        fs::path path = folder.path() / "model.bin";
        if (c.content) writeFile(path, *c.content);
        EXPECT_EQ(matchesChecksum(path, c.spec), c.verifies);
    }
}

TEST(MatchesChecksum, AnEndedContextStopsTheCheckUnverified) {
    TempDir folder;
    fs::path path = folder.path() / "model.bin";
    writeFile(path, fixtureBytes());
    Context ended = Context::never();
    ended.cancel();
    EXPECT_FALSE(matchesChecksum(path, fixtureSpec(), ended));
    EXPECT_TRUE(matchesChecksum(path, fixtureSpec(), Context::never()));
}

// ---- HTTPS: servers are verified against the trust store

// A test authority and the mirror's certificate for 127.0.0.1, signed by it,
// made with the openssl program.
struct Authority {
    fs::path certificate;  // the authority's own certificate, PEM
    fs::path serverPem;    // the server's certificate and key, PEM
};

Authority makeAuthority(const fs::path& folder) {
    writeFile(folder / "make.sh",
              "set -e\n"
              "key='-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes'\n"
              "openssl req -x509 $key -keyout ca.key -out ca.pem -days 2 -subj '/CN=Murmelo test authority'\n"
              "openssl req $key -keyout server.key -out server.csr -subj /CN=127.0.0.1\n"
              "printf 'subjectAltName=IP:127.0.0.1\\nextendedKeyUsage=serverAuth\\n' >server.ext\n"
              "openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 "
              "-extfile server.ext -out server.crt\n"
              "cat server.crt server.key >server.pem\n");
    const std::string command = "cd '" + folder.string() + "' && bash make.sh >make.log 2>&1";
    EXPECT_EQ(std::system(command.c_str()), 0) << readFile(folder / "make.log");
    return {folder / "ca.pem", folder / "server.pem"};
}

// Prints the name under which OpenSSL looks a certificate up in a folder.
std::string subjectHashName(const fs::path& certificate) {
    TempDir scratch;
    const std::string command = "openssl x509 -hash -noout -in '" + certificate.string() + "' >'" +
                                (scratch.path() / "hash").string() + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    std::string hash = readFile(scratch.path() / "hash");
    while (!hash.empty() && std::isspace(static_cast<unsigned char>(hash.back()))) hash.pop_back();
    return hash + ".0";
}

class DownloadTls : public ::testing::Test {
protected:
    TempDir keys, otherKeys, folder;
    Authority authority = makeAuthority(keys.path());
    Authority stranger = makeAuthority(otherKeys.path());
    Mirror mirror{authority.serverPem.string()};

    Status fetch(const TrustStore& trust, const std::string& address) {
        return downloadChecked(Context::never(), address, folder.path() / "model.bin", fixtureSpec(), {}, trust);
    }
};

TEST_F(DownloadTls, AServerSignedByATrustedAuthorityIsAccepted) {
    TempDir certificates;
    fs::copy_file(authority.certificate, certificates.path() / subjectHashName(authority.certificate));
    const TrustStore stores[] = {
        {{folder.path() / "missing.pem", authority.certificate}, {}},   // the first bundle that exists
        {{folder.path() / "missing.pem"}, certificates.path()},         // else the certificate folder
    };
    for (const auto& store : stores) {
        ASSERT_TRUE(fetch(store, mirror.address("/fixture/exact")));
        EXPECT_EQ(readFile(folder.path() / "model.bin"), fixtureBytes());
        fs::remove(folder.path() / "model.bin");
    }
}

TEST_F(DownloadTls, AnyOtherServerFailsWithTheTransportError) {
    struct Case {
        const char* name;
        TrustStore store;
        std::string address;
        std::string words;
    };
    const Case cases[] = {
        {"another authority", {{stranger.certificate}, {}}, mirror.address("/fixture/exact"),
         "SSL certificate problem: unable to get local issuer certificate"},
        {"the system's store", systemTrustStore(), mirror.address("/fixture/exact"), "SSL certificate problem"},
        {"another host name", {{authority.certificate}, {}},
         "https://localhost:" + std::to_string(mirror.port()) + "/fixture/exact", "localhost"},
        {"no store at all", {{folder.path() / "none.pem"}, folder.path() / "none"}, mirror.address("/fixture/exact"),
         "error setting certificate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = fetch(c.store, c.address);
        ASSERT_FALSE(result);
        EXPECT_NE(result.error().text.find(c.words), std::string::npos) << result.error().text;
        EXPECT_TRUE(namesIn(folder.path()).empty());
    }
}

TEST(FindTrust, TakesTheFirstBundleThatIsAFileElseTheFolderElseNamesTheFirstBundle) {
    TempDir root;
    const fs::path a = root.path() / "a.pem", b = root.path() / "b.pem", folder = root.path() / "certs";
    const fs::path missing = root.path() / "missing.pem", link = root.path() / "link.pem";
    writeFile(a, "a");
    writeFile(b, "b");
    fs::create_directory(folder);
    fs::create_symlink(b, link);
    struct Case {
        TrustStore store;
        fs::path bundle, folder;
    };
    const Case cases[] = {
        {{{missing, folder, a, b}, folder}, a, {}},
        {{{missing, link, a}, folder}, link, {}},  // a link to a bundle, as Fedora has it
        {{{missing}, folder}, {}, folder},
        {{{missing, b}, missing}, b, {}},
        {{{missing}, root.path() / "none"}, missing, {}},
        {{{a}, {}}, a, {}},
    };
    for (const auto& c : cases) {
        auto found = findTrust(c.store);
        EXPECT_EQ(found.bundle, c.bundle);
        EXPECT_EQ(found.folder, c.folder);
    }
}

TEST(FindTrust, TheSystemStoreIsWhereTheCommonDistributionsKeepIt) {
    const TrustStore store = systemTrustStore();
    const std::vector<fs::path> bundles = {"/etc/ssl/certs/ca-certificates.crt", "/etc/pki/tls/certs/ca-bundle.crt",
                                           "/etc/ssl/ca-bundle.pem",
                                           "/etc/pki/ca-trust/extracted/pem/tls-ca-bundle.pem"};
    EXPECT_EQ(store.bundles, bundles);
    EXPECT_EQ(store.folder, fs::path("/etc/ssl/certs"));
    // This machine is a Debian one: its bundle is found first.
    EXPECT_EQ(findTrust(store).bundle, fs::path("/etc/ssl/certs/ca-certificates.crt"));
}

TEST(MatchesChecksum, ADirectoryOrAPipeDoesNotVerify) {
    TempDir folder;
    fs::create_directory(folder.path() / "directory");
    ASSERT_EQ(mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    EXPECT_FALSE(matchesChecksum(folder.path() / "directory", fixtureSpec()));
    EXPECT_FALSE(matchesChecksum(folder.path() / "pipe", fixtureSpec()));
}

// ---- replaceFile

TEST(ReplaceFile, CreatesTheFolderChainAndLeavesOneFileWithTheModeGiven) {
    for (mode_t mode : {mode_t{0600}, mode_t{0640}, mode_t{0700}}) {
        SCOPED_TRACE(mode);
        TempDir root;
        fs::path path = root.path() / "a" / "b" / "c" / "entry.json";
        auto result = replaceFile(path, R"({"Text":"hello"})", mode);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"a", "a/b", "a/b/c", "a/b/c/entry.json"}));
        for (const char* folder : {"a", "a/b", "a/b/c"}) EXPECT_EQ(modeOf(root.path() / folder), 0700u) << folder;
        EXPECT_EQ(modeOf(path), static_cast<unsigned>(mode));
        EXPECT_EQ(readFile(path), R"({"Text":"hello"})");
    }
}

TEST(ReplaceFile, ReplacesAnEarlierFileWhole) {
    TempDir root;
    fs::path path = root.path() / "entry.json";
    writeFile(path, std::string(10000, 'x'));
    for (std::string content : {std::string("short"), std::string()}) {
        auto result = replaceFile(path, content, 0600);
        ASSERT_TRUE(result) << result.error().text;
        EXPECT_EQ(readFile(path), content);
        EXPECT_EQ(namesIn(root.path()), std::vector<std::string>{"entry.json"});
    }
}

TEST(ReplaceFile, FailuresKeepThePlatformWordsAndLeaveNothingBehind) {
    TempDir root;
    writeFile(root.path() / "plain", "a file, not a folder");
    fs::create_directories(root.path() / "folder" / "inside");
    struct Case {
        fs::path path;
        std::string start;
        std::string words;
    };
    const Case cases[] = {
        {root.path() / "plain" / "sub" / "entry.json", "mkdir " + (root.path() / "plain" / "sub").string(),
         ": not a directory"},
        {root.path() / "folder", "rename ", ": is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto result = replaceFile(c.path, "content", 0600);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().text.rfind(c.start, 0), 0u) << result.error().text;
        EXPECT_NE(result.error().text.find(c.words), std::string::npos) << result.error().text;
        EXPECT_EQ(namesIn(root.path()), (std::vector<std::string>{"folder", "folder/inside", "plain"}));
    }
}

}  // namespace
}  // namespace murmelo
