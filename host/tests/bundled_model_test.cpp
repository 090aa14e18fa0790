// The pronunciation step of a build that carries its model: the bin folder's
// copy is installed checked and whole, or the step fails with a sentence
// that names the file and leaves the models folder as it was.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/context.h"
#include "core/digest.h"
#include "core/toolset.h"
#include "setup/bundled_model.h"
#include "setup/runtime.h"
#include "test_support.h"

namespace murmelo {
namespace {

// The bin folder's copy and the installed file share this name, so the tests also compare the
// models folder's listing with it.
constexpr const char* carried = "pronunciation-carried.onnx";

// The stream is a temporary that closes at the end of its statement, so the bytes are on file
// before the permissions are set.
void write(const fs::path& path, const std::string& bytes, fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << bytes;
    fs::permissions(path, perms);
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct Carried : ::testing::Test {
    void SetUp() override {
        // The pattern repeats only every 251 bytes and starts 0, 131, 11 (262 % 251), so
        // neighbouring bytes differ and a shift by one changes the content. The largest product,
        // 299999 * 131, still fits an int.
        for (int i = 0; i < 300000; ++i) model += static_cast<char>(i * 131 % 251);
        // Digest and size come from the finished bytes, so the model must be built first.
        settings.pronunciationModel = {carried, sha256Hex(std::span(reinterpret_cast<const std::uint8_t*>(model.data()), model.size())),
                                       static_cast<std::int64_t>(model.size())};
        settings.pronunciationModelBundle = carried;
        toolset = Toolset{folder.path() / "bin", folder.path() / "data", &settings};
        // A runtime whose interpreter passes every self-check.
        write(runtimeInterpreter(toolset), "#!/bin/sh\nexit 0\n", fs::perms::owner_all);
        // Made here because listing a folder that does not exist throws, and the failing cases
        // list it.
        fs::create_directories(toolset.modelsDir());
    }

    std::vector<std::string> modelsFolder() const {
        std::vector<std::string> names;
        for (const auto& item : fs::directory_iterator(toolset.modelsDir())) names.push_back(item.path().filename().string());
        return names;
    }

    testing::TempDir folder;
    std::string model;
    Settings settings;
    Toolset toolset;
};

TEST_F(Carried, TheBinFoldersModelIsInstalledWhole) {
    write(toolset.binDir / carried, model);
    ASSERT_TRUE(preparePronunciation(toolset, Context::never()));
    EXPECT_EQ(read(toolset.pronunciationModel()), model);
    EXPECT_EQ(modelsFolder(), std::vector<std::string>{carried});
    // A damaged installed copy is installed again.
    write(toolset.pronunciationModel(), model.substr(1) + "x");
    // Dropping the first byte and adding one keeps the length at 300000, so only the digest can
    // tell this copy from the whole one.
    ASSERT_TRUE(preparePronunciation(toolset, Context::never()));
    EXPECT_EQ(read(toolset.pronunciationModel()), model);
}

TEST_F(Carried, AMissingOrDamagedCopyFailsAndInstallsNothing) {
    fs::path bundle = toolset.binDir / carried;
    struct Case {
        const char* name;
        std::string bytes;  // empty: no file
        std::string error;
    };
    std::string flipped = model;
    // One bit of byte 1000 changes, 229 to 228, while the size stays right.
    flipped[1000] ^= 1;
    for (const auto& c : {Case{"missing", "", bundledModelMissing(bundle)},
                          Case{"flipped", flipped, bundledModelDamaged(bundle)},
                          Case{"short", model.substr(0, model.size() - 1), bundledModelDamaged(bundle)},
                          Case{"long", model + "x", bundledModelDamaged(bundle)}}) {
        // Clears the previous round's copy; on the first round there is none, which remove reports
        // without throwing.
        fs::remove(bundle);
        if (!c.bytes.empty()) write(bundle, c.bytes);
        auto prepared = preparePronunciation(toolset, Context::never());
        ASSERT_FALSE(prepared) << c.name;
        EXPECT_EQ(prepared.error().text, c.error) << c.name;
        EXPECT_EQ(modelsFolder(), std::vector<std::string>{}) << c.name;
    }
    // The table takes its expected text from the same function, so it would not notice a sentence
    // without the path; this does.
    EXPECT_NE(bundledModelMissing(bundle).find(bundle.string()), std::string::npos);
}

}  // namespace
}  // namespace murmelo
