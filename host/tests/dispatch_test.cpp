// Black-box tests of the test host (the host built with loopback addresses):
// requests in, frames out, files in its private install folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "mirror.h"
#include "test_support.h"

namespace murmelo {
namespace {

const std::string installFailedReply =
    R"({"error":"Could not install the model. Check your internet connection and available disk space."})";

struct ModelFile {
    const char* name;
    const char* file;
    std::int64_t size;
};
const ModelFile realModels[] = {
    {"small.en", "ggml-small.en-q5_1.bin", 190098681},
    {"medium.en", "ggml-medium.en-q5_0.bin", 539225533},
    {"large-v3", "ggml-large-v3-q5_0.bin", 1081140203},
};

// A copy of the test host in a bin folder of its own, so that its data folder
// is private to the test.
class Host {
public:
    Host() {
        fs::create_directories(binDir());
        fs::copy_file(TEST_HOST_BINARY, binDir() / "murmelo");
    }

    fs::path binDir() const { return root_.path() / "bin"; }
    fs::path modelsDir() const { return root_.path() / "data" / "models"; }

    // Sends one request; the host must end with 0, write nothing to its
    // error stream and nothing but frames to its output.
    std::vector<std::string> ask(const std::string& body, int mirrorPort) const {
        auto result = testing::runProgram((binDir() / "murmelo").string(), {}, testing::frameOf(body),
                                          {"MURMELO_TEST_MIRROR_PORT=" + std::to_string(mirrorPort)});
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.error, "");
        return testing::framesIn(result.output);
    }

    // An installed model as the installed test sees it: the catalogue size,
    // starting with the magic, the rest a hole.
    void placeModel(const ModelFile& model) const {
        fs::create_directories(modelsDir());
        int fd = ::open((modelsDir() / model.file).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "lmgg", 4), 4);
        ASSERT_EQ(::ftruncate(fd, model.size), 0);
        ::close(fd);
    }

    std::vector<std::string> modelFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(modelsDir())) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    TempDir root_;
};

const ModelFile& model(std::string_view name) {
    return *std::find_if(std::begin(realModels), std::end(realModels),
                         [&](const ModelFile& m) { return m.name == name; });
}

TEST(DispatchStatus, ListsInstalledModelsInCatalogueOrder) {
    struct Case {
        std::vector<std::string> installOrder;
        std::string reply;
    };
    const Case cases[] = {
        {{}, R"({"installed":[]})"},
        {{"medium.en"}, R"({"installed":["medium.en"]})"},
        {{"large-v3", "small.en"}, R"({"installed":["small.en","large-v3"]})"},
        {{"large-v3", "medium.en", "small.en"}, R"({"installed":["small.en","medium.en","large-v3"]})"},
        {{"medium.en", "large-v3", "small.en"}, R"({"installed":["small.en","medium.en","large-v3"]})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        Host host;
        for (const auto& name : c.installOrder) host.placeModel(model(name));
        EXPECT_EQ(host.ask(R"({"type":"status"})", 1), std::vector<std::string>{c.reply});
    }
}

TEST(DispatchStatus, ABrokenFileIsNotListed) {
    Host host;
    host.placeModel(model("small.en"));
    host.placeModel(model("medium.en"));
    fs::resize_file(host.modelsDir() / "ggml-medium.en-q5_0.bin", 539225532);
    EXPECT_EQ(host.ask(R"({"type":"status"})", 1), std::vector<std::string>{R"({"installed":["small.en"]})"});
}

TEST(DispatchStatus, OtherLetterCaseGoesToTheComparison) {
    for (const char* type : {"Status", "STATUS", "InstallModel", ""}) {
        SCOPED_TRACE(type);
        Host host;
        host.placeModel(model("medium.en"));
        EXPECT_EQ(host.ask(std::string(R"({"type":")") + type + R"("})", 1),
                  std::vector<std::string>{R"({"error":"The recording is empty or exceeds the 24 MB limit."})"});
    }
}

TEST(DispatchInstall, DownloadsTheModelAndAnswersOk) {
    Mirror mirror;
    Host host;
    // One frame only: the install's progress line never reaches the output.
    EXPECT_EQ(host.ask(R"({"type":"installModel","model":"test-fixture"})", mirror.port()),
              std::vector<std::string>{R"({"ok":true})"});
    EXPECT_EQ(readFile(host.modelsDir() / "ggml-test-fixture.bin"), fixtureBytes());
    EXPECT_EQ(host.modelFiles(), std::vector<std::string>{"ggml-test-fixture.bin"});
    EXPECT_EQ(mirror.requests("/models/ggml-test-fixture.bin"), 1);
    // The test host lists its fixture entries too, after the real models.
    host.placeModel(model("large-v3"));
    EXPECT_EQ(host.ask(R"({"type":"status"})", mirror.port()),
              std::vector<std::string>{R"({"installed":["large-v3","test-fixture"]})"});
}

TEST(DispatchInstall, AnInstalledModelAnswersAtOnceWithNothingDownloaded) {
    Mirror mirror;
    Host host;
    host.placeModel(model("medium.en"));
    EXPECT_EQ(host.ask(R"({"type":"installModel","model":"medium.en"})", mirror.port()),
              std::vector<std::string>{R"({"ok":true})"});
    EXPECT_EQ(mirror.requests("/models/ggml-medium.en-q5_0.bin"), 0);
}

TEST(DispatchInstall, EveryFailureAnswersTheFixedSentence) {
    Mirror mirror;
    struct Case {
        const char* name;
        std::string body;
        int port;
    };
    const Case cases[] = {
        {"a name outside the catalogue", R"({"type":"installModel","model":"tiny"})", mirror.port()},
        {"no model", R"({"type":"installModel"})", mirror.port()},
        {"another letter case", R"({"type":"installModel","model":"Small.en"})", mirror.port()},
        {"a DTW preset", R"({"type":"installModel","model":"large.v3"})", mirror.port()},
        {"the server answers 404", R"({"type":"installModel","model":"small.en"})", mirror.port()},
        {"no server", R"({"type":"installModel","model":"test-fixture"})", testing::closedPort()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        EXPECT_EQ(host.ask(c.body, c.port), std::vector<std::string>{installFailedReply});
        if (fs::exists(host.modelsDir())) {
            EXPECT_EQ(host.modelFiles(), std::vector<std::string>{});
        }
    }
}

// Several hosts install the same model at the same moment: the mirror holds
// every request until all have arrived, so all of them really download and
// their renames race.
TEST(DispatchInstall, ConcurrentInstallsAllSucceedAndLeaveOneFile) {
    constexpr int hosts = 6;
    Mirror mirror;
    Host host;
    ASSERT_EQ(mirror.get("/control/barrier/" + std::to_string(hosts)), "ok");
    std::vector<std::vector<std::string>> replies(hosts);
    std::vector<std::thread> threads;
    for (int i = 0; i < hosts; ++i)
        threads.emplace_back([&, i] {
            replies[static_cast<size_t>(i)] =
                host.ask(R"({"type":"installModel","model":"test-fixture"})", mirror.port());
        });
    for (auto& thread : threads) thread.join();
    for (const auto& reply : replies) EXPECT_EQ(reply, std::vector<std::string>{R"({"ok":true})"});
    EXPECT_EQ(mirror.requests("/models/ggml-test-fixture.bin"), hosts);
    EXPECT_EQ(host.modelFiles(), std::vector<std::string>{"ggml-test-fixture.bin"});
    EXPECT_EQ(readFile(host.modelsDir() / "ggml-test-fixture.bin"), fixtureBytes());
}

}  // namespace
}  // namespace murmelo
