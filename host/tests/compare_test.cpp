// The comparison's refusals before any recognition: each keeps its fixed
// sentence and says what kind of failure it is, for the code that acts on it.
#include "compare/compare.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_support.h"

namespace murmelo {
namespace {

TEST(CompareRefusals, EachNamesItsSentenceAndItsKind) {
    testing::TempDir root;
    auto toolset = Toolset::fromExecutable((root.path() / "bin" / "murmelo").string());
    struct Case {
        const char* name;
        std::string site;
        std::size_t audioSize;
        const char* text;
        ErrorKind kind;
    };
    const Case cases[] = {
        {"no audio", "hello", 0, recordingEmptyOrTooLarge, ErrorKind::InvalidInput},
        {"a transcript too long", std::string(1 << 20, 'a'), 10, transcriptTooLong, ErrorKind::InvalidInput},
        {"no model installed", "hello", 10, modelNotInstalled, ErrorKind::NotFound},
    };
    for (const auto& c : cases) {
        Request request;
        request.Site = c.site;
        request.Audio = json::Bytes(std::vector<std::uint8_t>(c.audioSize, 1));
        auto reply = compare(toolset, Context::never(), [](int) {}, request);
        ASSERT_FALSE(reply) << c.name;
        EXPECT_EQ(reply.error().text, c.text) << c.name;
        EXPECT_TRUE(reply.error().is(c.kind)) << c.name;
    }
}

}  // namespace
}  // namespace murmelo
