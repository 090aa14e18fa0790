/*
 * Checks how a recording is prepared for recognition and how the recogniser's output is read back.
 * The tests cover progress lines, the thread count, the processor test that selects the recogniser
 * build, the exact argument lists for the converter and the recogniser, and the decoding of the
 * JSON result into segments and timed words. Progress text and processor registers are supplied by
 * the tests, so those results do not depend on the machine; the choice of build does, and is
 * compared with the processor actually present.
 */
#include <gtest/gtest.h>

#include "compare/recognize.h"
#include "compare/timing.h"

namespace murmelo {
namespace {

// Feeds the pieces to one ProgressLog in order and collects what its callback reports. The log is
// shared by all pieces, so a line may begin in one and end in the next, and the highest value so
// far carries over.
std::vector<int> reportsFor(const std::vector<std::string>& pieces) {
    std::vector<int> reported;
    ProgressLog log([&reported](int value) { reported.push_back(value); });
    for (const auto& piece : pieces) log.write(piece);
    return reported;
}

// A value is reported only if it is above the last one: 10, 5, 50 gives 10, 50. A read 100 is
// reported as 99, so 98 then 100 gives 98, 99, and a second 100 gives nothing because 99 is not
// above 99.
TEST(ProgressLog, ReportsStrictlyIncreasingPercentagesBelowOneHundred) {
    struct Case {
        std::vector<std::string> pieces;
        std::vector<int> reported;
    } cases[] = {
        {{"whisper_print_progress_callback: progress =  10%\n", "x: progress =   5%\n", "x: progress =  50%\n"},
         {10, 50}},
        {{"a: progress = 100%\nb: progress = 100%\n"}, {99}},
        {{"a: progress = 98%\na: progress = 100%\n"}, {98, 99}},
        // A line in two pieces, split inside the number, counts once its line feed arrives.
        {{"a: progress =  4", "2%"}, {}},
        {{"a: progress =  4", "2%\r\n"}, {42}},
        // No white space is needed, and any white space will do.
        {{"progress =7%\nprogress =\t\t8%\n"}, {7, 8}},
        // The leftmost match wins; later ones on the line are not read.
        {{"progress = 20% progress = 30%\n"}, {20}},
        {{"progress = x% then progress = 30%\n"}, {30}},
        // Lines that do not match: other wording, no percent sign, no digits.
        {{"progress: 20%\nprogress = 20\nprogress = %\nprogress  = 20%\nPROGRESS = 20%\n"}, {}},
        // Digits that do not fit read as 0, which is not above the last value.
        {{"progress = 99999999999999999999%\n"}, {}},
        {{"progress = 007%\n"}, {7}},
        // A last line without a line feed is never reported.
        {{"progress = 10%\nprogress = 20%"}, {10}},
    };
    for (const auto& c : cases) EXPECT_EQ(reportsFor(c.pieces), c.reported) << c.pieces[0];
}

// The inputs sit on both sides of each step: 3 processors give one thread and 4 give two, 8 still
// give two and 9 give four. 128 shows that the count stays at four.
TEST(Recognition, ThreadCountFollowsTheProcessorCount) {
    std::pair<unsigned, int> cases[] = {{1, 1}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {8, 2}, {9, 4}, {16, 4}, {128, 4}};
    for (auto [processors, threads] : cases) EXPECT_EQ(recognitionThreads(processors), threads) << processors;
}

// Each failing case takes one thing away from the first. In leaf 1 ECX, 0x38001000 sets bits 12
// (FMA), 27 (OSXSAVE), 28 (AVX) and 29 (F16C); in XCR0, 0x7 includes bit 1 (SSE state) and bit 2
// (AVX state).
TEST(Recognition, ProcessorTestTakesEveryConditionInOrder) {
    struct Case {
        const char* what;
        std::uint32_t maxLeaf, leaf1Ecx, leaf7Ebx;
        std::uint64_t xcr0;
        // XGETBV is an invalid instruction unless OSXSAVE is set, so a failure in the leaf 1 bits
        // has to end the test before it is asked. The result alone would not show a wrong order.
        bool expected, asksXgetbv;
    } cases[] = {
        {"everything", 7, 0x38001000u, 1u << 5, 0x7, true, true},
        {"more leaves and bits", 0x20, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xE7, true, true},
        {"leaf 7 missing", 6, 0x38001000u, 1u << 5, 0x7, false, false},
        {"no FMA", 7, 0x38000000u, 1u << 5, 0x7, false, false},
        {"no OSXSAVE", 7, 0x30001000u, 1u << 5, 0x7, false, false},
        {"no AVX", 7, 0x28001000u, 1u << 5, 0x7, false, false},
        {"no F16C", 7, 0x18001000u, 1u << 5, 0x7, false, false},
        {"AVX state not enabled", 7, 0x38001000u, 1u << 5, 0x3, false, true},
        {"SSE state not enabled", 7, 0x38001000u, 1u << 5, 0x5, false, true},
        {"no AVX2", 7, 0x38001000u, 0, 0x7, false, true},
    };
    for (const auto& c : cases) {
        bool askedXgetbv = false;
        // Answers from the table by leaf number and ignores the subleaf, so a case describes a
        // whole processor with three register values.
        auto cpuid = [&](std::uint32_t leaf, std::uint32_t) -> std::optional<platform::CpuidRegisters> {
            platform::CpuidRegisters registers;
            if (leaf == 0) registers.eax = c.maxLeaf;
            if (leaf == 1) registers.ecx = c.leaf1Ecx;
            if (leaf == 7) registers.ebx = c.leaf7Ebx;
            return registers;
        };
        auto xgetbv = [&] {
            askedXgetbv = true;
            return c.xcr0;
        };
        EXPECT_EQ(vectorEngineSupported(cpuid, xgetbv), c.expected) << c.what;
        EXPECT_EQ(askedXgetbv, c.asksXgetbv) << c.what;
    }
    auto noCpuid = [](std::uint32_t, std::uint32_t) -> std::optional<platform::CpuidRegisters> { return {}; };
    EXPECT_FALSE(vectorEngineSupported(noCpuid, [] { return std::uint64_t{7}; }));
}

// The expected name depends on the processor running the test, so one run checks only one of the
// two builds. The space in the folder shows that the path is joined without quoting or splitting.
TEST(Recognition, RecogniserBuildFollowsTheProcessor) {
    auto toolset = Toolset::fromExecutable("/opt/bin dir/murmelo");
    EXPECT_EQ(recognizer(toolset), hasVectorEngineCPU() ? "/opt/bin dir/whisper-cli-avx2" : "/opt/bin dir/whisper-cli");
}

// Order matters as much as content: the converter applies options before "-i" to the input and
// those after it to the output. The output is one channel of 16-bit samples at 16000 Hz, cut off
// after 601 seconds.
TEST(Recognition, ArgumentListsAreExact) {
    auto converter = converterArguments("/t/recording", "/t/audio.wav");
    std::vector<std::string> expectedConverter{
        "-nostdin", "-v",  "error", "-protocol_whitelist", "file", "-i",   "/t/recording", "-map",
        "0:a:0",    "-vn", "-sn",   "-dn",                 "-t",   "601",  "-ac",          "1",
        "-ar",      "16000", "-acodec", "pcm_s16le",       "-fflags", "+bitexact", "/t/audio.wav"};
    EXPECT_EQ(converter, expectedConverter);
    EXPECT_EQ(converter.size(), 23u);
    // The model name goes to "-dtw", which selects the alignment heads for the token times decoded
    // below, while the language is a plain "en". "-ml 1" with "-sow" asks for segments of about
    // one word, and "-pp" prints the progress lines that ProgressLog reads.
    auto whisper = recognizerArguments("/m/model.bin", 2, "medium.en", "/t/audio.wav", "/t/result");
    std::vector<std::string> expectedWhisper{"-m",  "/m/model.bin", "-l",   "en",        "-t",  "2",
                                             "-bs", "5",            "-mc",  "0",         "-ng", "-ojf",
                                             "-ml", "1",            "-sow", "-nfa",      "-dtw", "medium.en",
                                             "-f",  "/t/audio.wav", "-of",  "/t/result", "-pp"};
    EXPECT_EQ(whisper, expectedWhisper);
    EXPECT_EQ(whisper.size(), 23u);
}

// Keys match whatever their case, as "Transcription", "T_DTW" and "FROM" show, and unknown keys
// are passed over. The first segment also has a marker token with time -1, which decoding keeps as
// it is.
TEST(Recognition, ResultDocumentDecodes) {
    std::string document = R"({
        "systeminfo": "AVX = 1", "model": {"type": "tiny"}, "params": {}, "result": {"language": "en"},
        "Transcription": [
            {"timestamps": {"from": "00:00:00,000", "to": "00:00:00,320"},
             "offsets": {"from": 0, "to": 320}, "text": " And",
             "tokens": [
                {"text": "[_BEG_]", "timestamps": {}, "offsets": {}, "id": 50363, "p": 0.98, "t_dtw": -1},
                {"TEXT": " And", "id": 843, "P": 0.75, "T_DTW": 31, "time": 99}
             ]},
            {"OFFSETS": {"FROM": 320, "To": 500}, "Text": " so", "Tokens": [{"text": " so", "p": 1}]}
        ]})";
    auto segments = decodeTranscription(document);
    ASSERT_TRUE(segments) << segments.error().text;
    ASSERT_EQ(segments->size(), 2u);
    const auto& first = (*segments)[0];
    EXPECT_EQ(first.Text, " And");
    EXPECT_EQ(first.Offsets.From, 0);
    EXPECT_EQ(first.Offsets.To, 320);
    ASSERT_EQ(first.Tokens.size(), 2u);
    EXPECT_EQ(first.Tokens[0].Text, "[_BEG_]");
    EXPECT_EQ(first.Tokens[0].Time, -1);
    EXPECT_EQ(first.Tokens[1].Text, " And");
    EXPECT_EQ(first.Tokens[1].P, 0.75);
    // "time" is not the DTW time; only "t_dtw" is.
    EXPECT_EQ(first.Tokens[1].Time, 31);
    const auto& second = (*segments)[1];
    EXPECT_EQ(second.Offsets.From, 320);
    EXPECT_EQ(second.Offsets.To, 500);
    ASSERT_EQ(second.Tokens.size(), 1u);
    EXPECT_EQ(second.Tokens[0].P, 1.0);
    EXPECT_EQ(second.Tokens[0].Time, 0);  // missing reads as zero
}

TEST(Recognition, ARawControlCharacterInATokenIsTakenAsItStands) {
    // The recogniser escapes only quotes and backslashes: a token's line
    // feed or other control character reaches the document raw.
    std::string document = "{\"transcription\":[{\"offsets\":{\"from\":0,\"to\":900},"
                           "\"text\":\" Hello\nworld\x01 \\\"again\\\"\","
                           "\"tokens\":[{\"text\":\" Hello\",\"p\":0.9,\"t_dtw\":40},"
                           "{\"text\":\"\n\",\"p\":0.5,\"t_dtw\":41},"
                           "{\"text\":\"world\",\"p\":0.8,\"t_dtw\":60},"
                           "{\"text\":\"\x01\",\"p\":0.1,\"t_dtw\":-1},"
                           "{\"text\":\" \\\"again\\\"\",\"p\":0.7,\"t_dtw\":80}]}]}";
    auto segments = decodeTranscription(document);
    ASSERT_TRUE(segments) << segments.error().text;
    ASSERT_EQ(segments->size(), 1u);
    EXPECT_EQ((*segments)[0].Text, " Hello\nworld\x01 \"again\"");
    ASSERT_EQ((*segments)[0].Tokens.size(), 5u);
    EXPECT_EQ((*segments)[0].Tokens[1].Text, "\n");
    EXPECT_EQ((*segments)[0].Tokens[3].Text, "\x01");
    // Token times are hundredths of a second, so 40 becomes 0.4. The line feed token separates
    // "Hello" from "world", which has no leading space of its own, and its time of 41 does not
    // move the end of "hello". The control character with time -1 makes no word and leaves the end
    // of "world" at 0.6; the quotes around "again" are dropped.
    auto words = timedWords(*segments);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_EQ(words[0].Text, "hello");
    EXPECT_EQ(words[0].End, 0.4);
    EXPECT_EQ(words[1].Text, "world");
    EXPECT_EQ(words[1].End, 0.6);
    EXPECT_EQ(words[2].Text, "again");
    EXPECT_EQ(words[2].End, 0.8);
}

// A missing, null or empty transcription is a valid result without segments. A value of the wrong
// type fails the whole document at any depth, as do a fraction where a whole number belongs, text
// after the closing brace, and a top level that is not an object.
TEST(Recognition, ResultDocumentFailures) {
    std::pair<std::string, bool> cases[] = {
        {R"({})", true},
        {R"({"transcription": null})", true},
        {R"({"transcription": []})", true},
        {R"({"transcription": {}})", false},
        {R"({"transcription": [{"offsets": {"to": 1.5}}]})", false},
        {R"({"transcription": [{"tokens": [{"t_dtw": "12"}]}]})", false},
        {R"({"transcription": [{"tokens": [{"p": "high"}]}]})", false},
        {R"({"transcription": [{"text": 5}]})", false},
        {R"({"transcription": []} trailing)", false},
        {R"([])", false},
    };
    for (auto& [document, ok] : cases) {
        // The decoder gets a copy, so the failure message prints the case as written whatever
        // happens to the buffer.
        std::string text = document;
        EXPECT_EQ(bool(decodeTranscription(text)), ok) << document;
    }
}

}  // namespace
}  // namespace murmelo
