#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/base64.h"

namespace murmelo {
namespace {

using base64::Engine;

constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

struct Random {
    std::uint64_t state;
    std::uint32_t next() {
        state = state * 6364136223846793005ull + 1442695040888963407ull;
        return static_cast<std::uint32_t>(state >> 33);
    }
    std::uint32_t below(std::uint32_t bound) { return next() % bound; }
};

std::string encode(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    for (size_t i = 0; i < bytes.size(); i += 3) {
        std::uint32_t chunk = bytes[i] << 16 | (i + 1 < bytes.size() ? bytes[i + 1] << 8 : 0) |
                              (i + 2 < bytes.size() ? bytes[i + 2] : 0);
        text += alphabet[chunk >> 18 & 63];
        text += alphabet[chunk >> 12 & 63];
        text += i + 1 < bytes.size() ? alphabet[chunk >> 6 & 63] : '=';
        text += i + 2 < bytes.size() ? alphabet[chunk & 63] : '=';
    }
    return text;
}

// The outcome of one decoding: the bytes, or the error's text.
struct Outcome {
    bool ok = false;
    std::vector<std::uint8_t> bytes;
    std::string error;
    bool operator==(const Outcome&) const = default;
};

// Beyond the bound that callers must allow for, nothing may be written.
constexpr std::uint8_t guard = 0xA5;
constexpr size_t guardBytes = 64;

Outcome apart(const std::string& text, Engine engine) {
    size_t bound = text.size() / 4 * 3 + 4;
    std::vector<std::uint8_t> buffer(bound + guardBytes, guard);
    auto size = base64::decode(text, buffer.data(), engine);
    for (size_t i = bound; i < buffer.size(); ++i)
        if (buffer[i] != guard) ADD_FAILURE() << "written past the bound at " << i << " for " << text;
    if (!size) return {false, {}, size.error().text};
    return {true, {buffer.begin(), buffer.begin() + static_cast<long>(*size)}, {}};
}

Outcome inPlace(const std::string& text, Engine engine) {
    std::string storage = text;
    auto* bytes = reinterpret_cast<std::uint8_t*>(storage.data());
    auto size = base64::decode(storage, bytes, engine);
    if (!size) return {false, {}, size.error().text};
    return {true, {bytes, bytes + *size}, {}};
}

std::vector<Engine> enginesHere() {
    std::vector<Engine> engines;
    for (Engine engine : {Engine::Scalar, Engine::Ssse3, Engine::Avx2})
        if (base64::supported(engine)) engines.push_back(engine);
    return engines;
}

// Every engine, in place and apart, agrees with the scalar code.
void expectAllAgree(const std::string& text) {
    Outcome reference = apart(text, Engine::Scalar);
    for (Engine engine : enginesHere()) {
        EXPECT_EQ(apart(text, engine), reference) << "engine " << int(engine) << " apart: " << text;
        EXPECT_EQ(inPlace(text, engine), reference) << "engine " << int(engine) << " in place: " << text;
    }
}

TEST(Base64, VectorEnginesRunOnThisMachine) {
    // The build machines all have AVX2; a scalar-only run would test little.
    EXPECT_TRUE(base64::supported(Engine::Scalar));
    if (!base64::supported(Engine::Avx2)) GTEST_SKIP() << "no AVX2 here";
    EXPECT_TRUE(base64::supported(Engine::Ssse3));
    EXPECT_EQ(base64::bestEngine(), Engine::Avx2);
}

TEST(Base64, EveryLengthDecodesByEveryEngine) {
    Random random{1};
    for (size_t length = 0; length <= 120; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>(random.next());
        std::string text = encode(bytes);
        for (Engine engine : enginesHere()) {
            EXPECT_EQ(apart(text, engine), (Outcome{true, bytes, {}})) << text;
            EXPECT_EQ(inPlace(text, engine), (Outcome{true, bytes, {}})) << text;
        }
        // Line breaks at every place a block might end.
        for (size_t every : {1, 3, 7, 15, 16, 17, 31, 32, 33}) {
            std::string broken;
            for (size_t i = 0; i < text.size(); ++i) broken += (i % every == every - 1 ? "\r\n" : "") + text.substr(i, 1);
            for (Engine engine : enginesHere()) EXPECT_EQ(inPlace(broken, engine), (Outcome{true, bytes, {}})) << broken;
        }
    }
}

TEST(Base64, EveryByteAtEveryPositionAsTheScalarCode) {
    // Each of the 256 byte values in each position of a text long enough for
    // several vector blocks and a tail, and the bytes at the edges of the
    // alphabet's ranges in each position of every text up to 64 characters:
    // the same bytes or the same error, at the same offset.
    Random random{2};
    std::vector<std::uint8_t> bytes(75);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random.next());
    std::string full = encode(bytes);  // 100 characters
    const std::string edges = std::string("\0\t\n\r +,-./09:=@AZ[`az{\x7F\x80\xFF", 25);
    for (size_t length = 0; length <= 64; ++length) {
        std::string text = full.substr(0, length);
        expectAllAgree(text);
        for (size_t position = 0; position < length; ++position)
            for (char value : edges) {
                std::string changed = text;
                changed[position] = value;
                expectAllAgree(changed);
            }
    }
    for (size_t position = 0; position < full.size(); ++position)
        for (int value = 0; value < 256; ++value) {
            std::string changed = full;
            changed[position] = static_cast<char>(value);
            expectAllAgree(changed);
        }
}

TEST(Base64, RandomTextsAsTheScalarCode) {
    // Mostly alphabet, with padding, line breaks and foreign bytes sprinkled
    // at rates that let some texts through and fail others anywhere.
    Random random{3};
    for (int round = 0; round < 20000; ++round) {
        size_t length = random.below(round < 10000 ? 80 : 400);
        std::uint32_t oddRate = 1 + random.below(200);
        std::string text;
        for (size_t i = 0; i < length; ++i) {
            if (random.below(oddRate) != 0) {
                text += alphabet[random.below(64)];
                continue;
            }
            static const char odd[] = {'=', '\r', '\n', ' ', '\t', '-', '_', '\0', '\x80', '\xff', '.', ':'};
            text += odd[random.below(sizeof odd)];
        }
        // Often a valid ending, so that the tail's rules are met as well.
        if (random.below(2) == 0) text += random.below(2) == 0 ? "==" : "=";
        expectAllAgree(text);
    }
}

TEST(Base64, LongRecordingDecodesInPlaceByEveryEngine) {
    Random random{4};
    std::vector<std::uint8_t> bytes(1 << 20 | 1);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(random.next());
    std::string text = encode(bytes);
    std::string wrapped;
    for (size_t i = 0; i < text.size(); i += 76) wrapped += text.substr(i, 76) + "\r\n";
    for (Engine engine : enginesHere()) {
        EXPECT_TRUE(inPlace(text, engine) == (Outcome{true, bytes, {}}));
        EXPECT_TRUE(inPlace(wrapped, engine) == (Outcome{true, bytes, {}}));
        std::string late = text;
        late[text.size() - 1000] = '*';
        Outcome failed = inPlace(late, engine);
        EXPECT_EQ(failed.error, "illegal base64 data at input byte " + std::to_string(text.size() - 1000));
    }
}

}  // namespace
}  // namespace murmelo
