// Black-box tests of the channel: the real host binary, crafted frames on its
// standard input, the exact bytes on its standard output.
#include <gtest/gtest.h>

#include <charconv>
#include <filesystem>
#include <string_view>

#include "protocol/channel.h"
#include "protocol/json.h"
#include "test_support.h"

namespace murmelo {
namespace {

// The host copied into a private bin folder, so that its data folder is empty.
class ServedHost : public ::testing::Test {
protected:
    void SetUp() override {
        binary_ = dir_.path() / "bin" / "murmelo";
        std::filesystem::create_directories(binary_.parent_path());
        std::filesystem::copy_file(HOST_BINARY, binary_);
    }
    testing::RunResult serve(const std::string& input) { return runProgram(binary_.string(), {}, input); }
    // Serves one body under /usr/bin/time, which reports the host's peak
    // resident memory in kilobytes: a child started from this program would
    // count this program's own memory as its peak. The host itself writes
    // nothing to standard error, so the report is all there is.
    struct Measured {
        testing::RunResult result;
        long peakKb = 0;
    };
    Measured serveMeasured(const std::string& body) {
        Measured measured{runProgram("/usr/bin/time", {"-f", "%M", binary_.string()}, frameOf(body))};
        const std::string& report = measured.result.error;
        auto read = std::from_chars(report.data(), report.data() + report.size(), measured.peakKb);
        EXPECT_EQ(std::string_view(read.ptr, report.data() + report.size()), "\n") << report;
        EXPECT_GT(measured.peakKb, 0) << report;
        return measured;
    }
    std::string reply(const std::string& body) {
        auto result = serve(frameOf(body));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.error, "");
        auto frames = testing::framesIn(result.output);
        EXPECT_EQ(frames.size(), 1u) << body;
        return frames.empty() ? "" : frames[0];
    }

    testing::TempDir dir_;
    std::filesystem::path binary_;
};

std::string lengthOnly(std::uint32_t length) {
    std::string header(4, '\0');
    for (int i = 0; i < 4; ++i) header[static_cast<size_t>(i)] = static_cast<char>(length >> (8 * i));
    return header;
}

constexpr const char* invalid = R"({"error":"The Whisper request is invalid."})";
constexpr const char* emptyRecording = R"({"error":"The recording is empty or exceeds the 24 MB limit."})";
constexpr const char* noModel = R"({"error":"Install a model in Whisper settings first."})";

TEST_F(ServedHost, AnswersEachRequestShape) {
    struct Case {
        std::string body;
        std::string reply;
    } cases[] = {
        {R"({"type":"status"})", R"({"installed":[]})"},
        {R"({"TYPE":"status"})", R"({"installed":[]})"},
        {R"({"type":"compare","Type":"status"})", R"({"installed":[]})"},
        // The member name is matched without case, the value is not.
        {R"({"type":"Status"})", emptyRecording},
        {"{}", emptyRecording},
        {"null", emptyRecording},
        {"", invalid},
        {R"({"type":"status"}{"type":"status"})", invalid},
        {R"({"type":"status"} x)", invalid},
        {R"({"type":["status"]})", invalid},
        {R"({"audio":"QUJ"})", invalid},
        {R"({"audio":[1,2,300]})", invalid},
        // A recording that decodes goes on to the model check.
        {R"({"audio":"QUJD"})", noModel},
        {"{\"audio\":\"QU\\r\\nJD\\n\"}", noModel},
        {R"({"audio":[65,66,67]})", noModel},
        {"{\"site\":\"\xFF\xFE\",\"audio\":\"QUJD\"}", noModel},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(c.body), c.reply) << c.body;
}

TEST_F(ServedHost, HostileNumbersAndNestingGetTheirReply) {
    const std::string status = R"({"installed":[]})";
    struct Case {
        std::string body;
        std::string reply;
    } cases[] = {
        // Many digits and a large negative exponent, in a member that is ignored.
        {R"({"type":"status","x":1.1111111111111111111e-331})", status},
        {R"({"type":"status","x":-9.99999999999999999999999999999999999e-99999})", status},
        // Out of range in an ignored member changes nothing.
        {R"({"type":"status","x":1e400})", status},
        {R"({"type":"status","x":)" + std::string(400, '9') + "}", status},
        // Out of range where a field uses it fails the request.
        {R"({"type":"status","progress":1e400})", invalid},
        // Nesting within the limit, in an ignored member, changes nothing.
        {R"({"type":"status","x":)" + std::string(63, '[') + std::string(63, ']') + "}", status},
        // Nesting beyond it, and far beyond any stack, fails the request.
        {R"({"type":"status","x":)" + std::string(64, '[') + std::string(64, ']') + "}", invalid},
        {R"({"type":"status","x":)" + std::string(300000, '[') + std::string(300000, ']') + "}", invalid},
        {std::string(131641, '['), invalid},
        {std::string(200000, '{') , invalid},
    };
    for (const auto& c : cases) EXPECT_EQ(reply(c.body), c.reply) << c.body.substr(0, 80);
}

TEST_F(ServedHost, ShortInputGetsNoReply) {
    for (std::string input : {std::string(), std::string("\x01"), std::string("\x01\x00", 2),
                              std::string("\x01\x00\x00", 3)}) {
        auto result = serve(input);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, "");
        EXPECT_EQ(result.error, "");
    }
}

TEST_F(ServedHost, BodyCutShortIsInvalid) {
    auto result = serve(lengthOnly(10) + "12345");
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output, frameOf(invalid));
}

TEST_F(ServedHost, LengthLimitIsAnsweredWithoutReadingTheBody) {
    // No body follows: an answer proves the host did not wait for one.
    auto result = serve(lengthOnly(33654433));
    EXPECT_EQ(result.output, frameOf(R"({"error":"The recording is too large."})"));
    result = serve(lengthOnly(0xFFFFFFFFu));
    EXPECT_EQ(result.output, frameOf(R"({"error":"The recording is too large."})"));
}

TEST_F(ServedHost, RefusedBodyIsReadToItsEndSoTheWriterSeesTheReply) {
    // As Chrome does: the whole over-long message is written. The reply
    // comes first, and the writer's write does not fail.
    std::string input = lengthOnly(33654433) + std::string(33654433, 'x');
    auto result = serve(input);
    EXPECT_EQ(result.output, frameOf(R"({"error":"The recording is too large."})"));
    EXPECT_EQ(result.inputTaken, input.size());
    EXPECT_EQ(result.exitCode, 0);
}

TEST_F(ServedHost, LargestBodyIsReadAndDecoded) {
    // Exactly 33,654,432 bytes: a request with a long base64 recording,
    // padded with white space to the limit.
    std::string body = R"({"type":"status","audio":")";
    body += std::string(33554432, 'A');
    body += "\"}";
    body += std::string(33654432 - body.size(), ' ');
    ASSERT_EQ(body.size(), 33654432u);
    EXPECT_EQ(reply(body), R"({"installed":[]})");
}

TEST_F(ServedHost, TheLongestBodyOfNestingCostsNoMoreThanTheLargestRequest) {
#if defined(MURMELO_SANITIZED)
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
    // Both bodies within the same address space, some 200 MiB above the
    // body: the largest request takes far less, and so must the body that
    // opens an array at each of its 33,654,432 bytes, or at each of the
    // first half and closes them all in the second.
    std::string largest = R"({"type":"status","audio":")" + std::string(33554432, 'A') + "\"}";
    largest += std::string(33654432 - largest.size(), ' ');
    const std::string bodies[] = {largest, std::string(33654432, '['),
                                 std::string(33654432 / 2, '[') + std::string(33654432 / 2, ']')};
    const std::string replies[] = {R"({"installed":[]})", invalid, invalid};
    for (int i = 0; i < 3; ++i) {
        auto result = runProgram("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\"", binary_.string()},
                                 frameOf(bodies[i]));
        EXPECT_EQ(result.exitCode, 0) << i;
        EXPECT_EQ(result.error, "") << i;
        EXPECT_EQ(result.output, frameOf(replies[i])) << i;
    }
}

TEST_F(ServedHost, TheLongestBodyOfSmallValuesCostsNoMoreThanTheLargestRequest) {
#if defined(MURMELO_SANITIZED)
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#endif
    // The same address space as for nesting. Each body is as long as a body
    // may be: one array of zeros, of empty strings, one object of empty
    // members, and the widest array the reader takes, in a member it ignores,
    // the rest of the body white space.
    auto longest = [](std::string opening, std::string_view item, std::string closing) {
        std::string body = std::move(opening);
        while (!item.empty() && body.size() + item.size() + closing.size() <= 33654432) body += item;
        body += closing;
        return body + std::string(33654432 - body.size(), ' ');
    };
    std::string widest = R"({"type":"status","x":[0)";
    for (std::size_t i = 1; i < murmelo::json::maxValues - 5; ++i) widest += ",0";
    const std::string bodies[] = {longest("[0", ",0", "]"), longest("[\"\"", ",\"\"", "]"),
                                 longest("{\"\":0", ",\"\":0", "}"), longest(widest, "", "]}")};
    const std::string replies[] = {invalid, invalid, invalid, R"({"installed":[]})"};
    for (int i = 0; i < 4; ++i) {
        ASSERT_EQ(bodies[i].size(), 33654432u);
        auto result = runProgram("/bin/sh", {"-c", "ulimit -v 262144 && exec \"$0\"", binary_.string()},
                                 frameOf(bodies[i]));
        EXPECT_EQ(result.exitCode, 0) << i;
        EXPECT_EQ(result.error, "") << i;
        EXPECT_EQ(result.output, frameOf(replies[i])) << i;
    }
}

TEST_F(ServedHost, HostileBodiesCostNoMoreThanTwiceTheLargestRequest) {
#if defined(MURMELO_SANITIZED)
    GTEST_SKIP() << "a sanitizer's own memory would be measured too";
#endif
    // Each body as long as a body may be, the rest white space.
    auto longest = [](std::string opening, std::string_view item, std::string_view separator, std::string closing) {
        std::string body = std::move(opening) + std::string(item);
        while (body.size() + separator.size() + item.size() + closing.size() <= 33654432) {
            body += separator;
            body += item;
        }
        body += closing;
        return body + std::string(33654432 - body.size(), ' ');
    };
    auto largest = serveMeasured(longest(R"({"type":"status","audio":")", std::string(33554432, 'A'), "", "\"}"));
    ASSERT_EQ(largest.result.output, frameOf(R"({"installed":[]})"));
    const std::string invalidBytes(1024, '\xFF');
    struct Case {
        const char* name;
        std::string body;
        std::string reply;
    } cases[] = {
        // Too many values, each a number that the reader sets aside.
        {"1e300", longest("[", "1e300", ",", "]"), invalid},
        // Text fields of invalid bytes, each of which reads as three.
        {"site", longest(R"({"type":"compare","site":")", invalidBytes, "", "\"}"),
         R"({"error":"The Vived Izav transcript is too long or invalid."})"},
        {"type", longest(R"({"type":")", invalidBytes, "", "\"}"), emptyRecording},
        {"model", longest(R"({"type":"installModel","model":")", invalidBytes, "", "\"}"),
         R"({"error":"Could not install the model. Check your internet connection and available disk space."})"},
        {"model to compare with", longest(R"({"audio":"QUJD","model":")", invalidBytes, "", "\"}"), noModel},
    };
    for (const auto& c : cases) {
        ASSERT_EQ(c.body.size(), 33654432u) << c.name;
        auto measured = serveMeasured(c.body);
        EXPECT_EQ(measured.result.exitCode, 0) << c.name;
        EXPECT_EQ(measured.result.output, frameOf(c.reply)) << c.name;
        EXPECT_LE(measured.peakKb, 2 * largest.peakKb)
            << c.name << ": " << measured.peakKb / 1024 << " MiB against " << largest.peakKb / 1024 << " MiB";
    }
}

TEST_F(ServedHost, BytesAfterTheBodyAreNeverRead) {
    auto result = serve(frameOf(R"({"type":"status"})") + "garbage that is no frame");
    EXPECT_EQ(result.output, frameOf(R"({"installed":[]})"));
}

TEST_F(ServedHost, IgnoresItsArguments) {
    for (std::vector<std::string> arguments :
         {std::vector<std::string>{"chrome-extension://abc/"}, {"--Setup"}, {"-setup"}, {"--setup-x"},
          {"x", "--setup"}, {"--parent-window=0", "--setup"}}) {
        auto result = runProgram(binary_.string(), arguments, frameOf(R"({"type":"status"})"));
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.output, frameOf(R"({"installed":[]})")) << arguments[0];
    }
}

TEST(Frames, ReplyAtTheLimitIsSentAndOneByteMoreFallsBack) {
    // {"error":"xxx…"} is 12 bytes of framing around the text.
    std::string atLimit(maxReplyBody - 12, 'x');
    auto framed = frame(errorReply(atLimit));
    ASSERT_EQ(framed.size(), 4 + maxReplyBody);
    EXPECT_EQ(framed.substr(0, 4), lengthOnly(1048576));
    auto over = frame(errorReply(atLimit + "x"));
    EXPECT_EQ(over, lengthOnly(62) + std::string(fallbackBody));
    EXPECT_EQ(fallbackBody.size(), 62u);
}

TEST(Frames, UnencodableReplyFallsBack) {
    auto framed = frame(json::Map{{"words", json::Array{std::numeric_limits<double>::infinity()}}});
    EXPECT_EQ(framed, lengthOnly(62) + std::string(fallbackBody));
}

TEST(Frames, NotificationsLeaveInKeyOrder) {
    EXPECT_EQ(frame(json::Map{{"type", "progress"}, {"percent", 37}}),
              frameOf(R"({"percent":37,"type":"progress"})"));
    EXPECT_EQ(frame(errorReply("<b>")), frameOf(R"({"error":"\u003cb\u003e"})"));
}

}  // namespace
}  // namespace murmelo
