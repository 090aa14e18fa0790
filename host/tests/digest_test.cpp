#include "core/digest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace murmelo {
namespace {

std::vector<std::uint8_t> pseudoRandomBytes(std::size_t size) {
    std::vector<std::uint8_t> bytes(size);
    std::uint32_t state = 7;
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
    return bytes;
}

TEST(Sha256, KnownDigests) {
    EXPECT_EQ(sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    std::string abc = "abc";
    EXPECT_EQ(sha256Hex({reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()}),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(BackgroundSha256, AgreesWithTheDirectHashForAnyPieces) {
    // Pieces smaller than a chunk, across chunk boundaries, exactly a chunk,
    // and more than all chunks together in one call.
    constexpr std::size_t chunk = BackgroundSha256::chunkSize;
    const auto bytes = pseudoRandomBytes(chunk * (BackgroundSha256::chunkCount + 3) + 12345);
    for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, chunk - 1, chunk, chunk + 1, bytes.size()}) {
        for (std::size_t total : {std::size_t{0}, std::size_t{1}, chunk, bytes.size()}) {
            if (piece == 1 && total > chunk) continue;  // a million calls say nothing more
            std::span<const std::uint8_t> part(bytes.data(), total);
            BackgroundSha256 hash(Context::never());
            for (std::size_t at = 0; at < total; at += piece)
                ASSERT_TRUE(hash.update(part.data() + at, std::min(piece, total - at)));
            EXPECT_EQ(hash.hexDigest(), sha256Hex(part)) << "pieces of " << piece << ", " << total << " bytes";
        }
    }
}

TEST(BackgroundSha256, ACancelledContextEndsAWaitForRoomPromptly) {
    // Copying runs far ahead of hashing, so the chunks fill and the caller
    // waits; the cancellation ends that wait instead of the hash catching up.
    const auto block = pseudoRandomBytes(BackgroundSha256::chunkSize);
    auto context = Context::never();
    BackgroundSha256 hash(context);
    context.cancel();
    auto start = std::chrono::steady_clock::now();
    int taken = 0;
    while (taken < 512 && hash.update(block.data(), block.size())) ++taken;
    EXPECT_LT(taken, 512);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

TEST(BackgroundSha256, EndsWithChunksStillWaiting) {
    // Left with chunks still waiting, as on a failed download: the
    // destructor does not wait for them to be hashed.
    const auto block = pseudoRandomBytes(BackgroundSha256::chunkSize);
    auto start = std::chrono::steady_clock::now();
    {
        BackgroundSha256 hash(Context::never());
        for (std::size_t i = 0; i < BackgroundSha256::chunkCount; ++i) ASSERT_TRUE(hash.update(block.data(), block.size()));
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace murmelo
