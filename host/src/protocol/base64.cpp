#include "protocol/base64.h"

#include <array>
#include <cstring>
#include <string>

#include "platform/platform.h"

#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define MURMELO_BASE64_VECTORS 1
#endif

namespace murmelo::base64 {

namespace {

// Alphabet values; 64 marks a skipped line break, 65 the padding, 255 anything foreign.
constexpr std::array<std::uint8_t, 256> valueTable = [] {
    std::array<std::uint8_t, 256> table{};
    table.fill(255);
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (int i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
    table['\r'] = 64;
    table['\n'] = 64;
    table['='] = 65;
    return table;
}();

// For the scalar fast path, one table per position in a quantum: each holds
// the character's bits already shifted to where they land in the three
// output bytes (little-endian), and anything but an alphabet character sets
// bit 24, so that one OR both assembles a quantum and tells whether it was
// clean.
using QuantumTable = std::array<std::uint32_t, 256>;
constexpr std::array<QuantumTable, 4> quantumTables = [] {
    std::array<QuantumTable, 4> tables{};
    for (int c = 0; c < 256; ++c) {
        std::uint32_t v = valueTable[static_cast<size_t>(c)];
        bool clean = v < 64;
        tables[0][static_cast<size_t>(c)] = clean ? v << 2 : 0x01FFFFFFu;
        tables[1][static_cast<size_t>(c)] = clean ? (v >> 4) | ((v & 0xF) << 12) : 0x01FFFFFFu;
        tables[2][static_cast<size_t>(c)] = clean ? ((v >> 2) << 8) | ((v & 0x3) << 22) : 0x01FFFFFFu;
        tables[3][static_cast<size_t>(c)] = clean ? v << 16 : 0x01FFFFFFu;
    }
    return tables;
}();

#ifdef MURMELO_BASE64_VECTORS

// The vector engines classify and translate 16 characters per 128-bit lane
// with three nibble-indexed shuffles, the method Wojciech Muła published for
// base64 with SIMD instructions:
// - A character is in the alphabet exactly when the bits that its low nibble
//   selects from lowNibbleClasses share none with the bits its high nibble
//   selects from highNibbleClasses. Bytes from 0x80 up have a high nibble that
//   selects bit 0x10, which every low nibble selects too, so they fail.
// - Its value is the character plus an offset chosen by its high nibble, "/"
//   alone (which shares its high nibble with "+") moved to a slot of its own.
// Packing then joins four 6-bit values into three bytes with two
// multiply-adds and one shuffle.
#define MURMELO_LOW_CLASSES 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A
#define MURMELO_HIGH_CLASSES 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10
#define MURMELO_OFFSETS 0, 16, 19, 4, -65, -65, -71, -71, 0, 0, 0, 0, 0, 0, 0, 0
// Three bytes from each 32-bit group, big-endian, into the lane's first twelve bytes.
#define MURMELO_PACK_ORDER 2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1

// Decodes whole blocks of 16 clean characters from text[at] on and writes
// 12 bytes for each, exactly, at write. Stops at the first block that holds
// anything else, or where fewer than 16 characters are left.
__attribute__((target("ssse3"))) void decodeBlocksSsse3(const unsigned char* text, size_t size, size_t& at,
                                                         std::uint8_t*& write) {
    const __m128i lowClasses = _mm_setr_epi8(MURMELO_LOW_CLASSES);
    const __m128i highClasses = _mm_setr_epi8(MURMELO_HIGH_CLASSES);
    const __m128i offsets = _mm_setr_epi8(MURMELO_OFFSETS);
    const __m128i packOrder = _mm_setr_epi8(MURMELO_PACK_ORDER);
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i slash = _mm_set1_epi8('/');
    while (at + 16 <= size) {
        __m128i chars = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + at));
        __m128i high = _mm_and_si128(_mm_srli_epi32(chars, 4), nibble);
        __m128i low = _mm_and_si128(chars, nibble);
        __m128i classes = _mm_and_si128(_mm_shuffle_epi8(lowClasses, low), _mm_shuffle_epi8(highClasses, high));
        if (_mm_movemask_epi8(_mm_cmpeq_epi8(classes, _mm_setzero_si128())) != 0xFFFF) return;
        __m128i offset = _mm_shuffle_epi8(offsets, _mm_add_epi8(_mm_cmpeq_epi8(chars, slash), high));
        __m128i values = _mm_add_epi8(chars, offset);
        __m128i pairs = _mm_maddubs_epi16(values, _mm_set1_epi32(0x01400140));
        __m128i groups = _mm_madd_epi16(pairs, _mm_set1_epi32(0x00011000));
        __m128i bytes = _mm_shuffle_epi8(groups, packOrder);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(write), bytes);
        std::uint32_t last = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(bytes, 8)));
        std::memcpy(write + 8, &last, 4);
        write += 12;
        at += 16;
    }
}

// As above with 32 characters and 24 bytes per block, two lanes at a time.
__attribute__((target("avx2"))) void decodeBlocksAvx2(const unsigned char* text, size_t size, size_t& at,
                                                       std::uint8_t*& write) {
    const __m256i lowClasses = _mm256_setr_epi8(MURMELO_LOW_CLASSES, MURMELO_LOW_CLASSES);
    const __m256i highClasses = _mm256_setr_epi8(MURMELO_HIGH_CLASSES, MURMELO_HIGH_CLASSES);
    const __m256i offsets = _mm256_setr_epi8(MURMELO_OFFSETS, MURMELO_OFFSETS);
    const __m256i packOrder = _mm256_setr_epi8(MURMELO_PACK_ORDER, MURMELO_PACK_ORDER);
    // The two lanes' twelve bytes side by side.
    const __m256i joinLanes = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
    const __m256i nibble = _mm256_set1_epi8(0x0F);
    const __m256i slash = _mm256_set1_epi8('/');
    while (at + 32 <= size) {
        __m256i chars = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(text + at));
        __m256i high = _mm256_and_si256(_mm256_srli_epi32(chars, 4), nibble);
        __m256i low = _mm256_and_si256(chars, nibble);
        __m256i classes =
            _mm256_and_si256(_mm256_shuffle_epi8(lowClasses, low), _mm256_shuffle_epi8(highClasses, high));
        if (!_mm256_testz_si256(classes, classes)) return;
        __m256i offset = _mm256_shuffle_epi8(offsets, _mm256_add_epi8(_mm256_cmpeq_epi8(chars, slash), high));
        __m256i values = _mm256_add_epi8(chars, offset);
        __m256i pairs = _mm256_maddubs_epi16(values, _mm256_set1_epi32(0x01400140));
        __m256i groups = _mm256_madd_epi16(pairs, _mm256_set1_epi32(0x00011000));
        __m256i bytes = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(groups, packOrder), joinLanes);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(write), _mm256_castsi256_si128(bytes));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(write + 16), _mm256_extracti128_si256(bytes, 1));
        write += 24;
        at += 32;
    }
}

#endif

bool runsHere(Engine engine) {
#ifdef MURMELO_BASE64_VECTORS
    if (engine == Engine::Scalar) return true;
    auto leaf0 = platform::cpuid(0, 0);
    auto leaf1 = leaf0 && leaf0->eax >= 1 ? platform::cpuid(1, 0) : std::nullopt;
    if (!leaf1) return false;
    constexpr std::uint32_t ssse3 = 1u << 9, osxsave = 1u << 27, avx = 1u << 28;
    if (engine == Engine::Ssse3) return (leaf1->ecx & ssse3) != 0;
    // AVX2 needs the operating system to save the 256-bit registers (XGETBV
    // bits 1 and 2), which may only be asked once OSXSAVE is reported.
    if ((leaf1->ecx & (osxsave | avx)) != (osxsave | avx) || leaf0->eax < 7) return false;
    if ((platform::extendedControlRegister0() & 0x6u) != 0x6u) return false;
    auto leaf7 = platform::cpuid(7, 0);
    return leaf7 && (leaf7->ebx & (1u << 5)) != 0;
#else
    return engine == Engine::Scalar;
#endif
}

Result<std::size_t> corrupt(size_t offset) {
    return invalidInput("illegal base64 data at input byte " + std::to_string(offset));
}

}  // namespace

bool supported(Engine engine) {
    static const std::array<bool, 3> answers = {runsHere(Engine::Scalar), runsHere(Engine::Ssse3),
                                                runsHere(Engine::Avx2)};
    return answers[static_cast<size_t>(engine)];
}

Engine bestEngine() {
    if (supported(Engine::Avx2)) return Engine::Avx2;
    if (supported(Engine::Ssse3)) return Engine::Ssse3;
    return Engine::Scalar;
}

Result<std::size_t> decode(std::string_view text, std::uint8_t* out, Engine engine) {
    if (!supported(engine)) engine = Engine::Scalar;
    std::uint8_t* write = out;
    const auto* in = reinterpret_cast<const unsigned char*>(text.data());
    size_t at = 0, size = text.size();
    const auto& [t0, t1, t2, t3] = quantumTables;
    while (true) {
        // Long clean runs go to the vector engine; it stops where it meets
        // anything else, which the scalar code below then deals with.
#ifdef MURMELO_BASE64_VECTORS
        if (engine == Engine::Avx2)
            decodeBlocksAvx2(in, size, at, write);
        else if (engine == Engine::Ssse3)
            decodeBlocksSsse3(in, size, at, write);
#endif
        // The scalar fast path: two clean quanta at a time. Each store writes
        // one byte more than it decodes, which the next store overwrites; in
        // place that byte lies in text already read.
        while (at + 8 <= size) {
            std::uint32_t a = t0[in[at]] | t1[in[at + 1]] | t2[in[at + 2]] | t3[in[at + 3]];
            std::uint32_t b = t0[in[at + 4]] | t1[in[at + 5]] | t2[in[at + 6]] | t3[in[at + 7]];
            if ((a | b) & 0x01000000u) break;
            std::memcpy(write, &a, 4);
            std::memcpy(write + 3, &b, 4);
            write += 6;
            at += 8;
        }
        // The slow path: one quantum that holds line breaks, padding or the end.
        std::uint32_t quantum[4];
        int count = 0;
        size_t quantumStart = at;
        while (count < 4 && at < size) {
            std::uint8_t v = valueTable[in[at]];
            if (v == 64) {
                ++at;
                continue;
            }
            if (v == 255) return corrupt(at);
            if (v == 65) break;
            quantum[count++] = v;
            ++at;
        }
        if (count == 4) {
            std::uint32_t bits = quantum[0] << 18 | quantum[1] << 12 | quantum[2] << 6 | quantum[3];
            *write++ = static_cast<std::uint8_t>(bits >> 16);
            *write++ = static_cast<std::uint8_t>(bits >> 8);
            *write++ = static_cast<std::uint8_t>(bits);
            continue;
        }
        if (count == 0 && at == size) break;  // a clean end
        // Padding must complete a quantum of two or three characters.
        if (count < 2 || at == size) return corrupt(at == size ? quantumStart : at);
        int needed = 4 - count;
        int seen = 0;
        while (at < size && seen < needed) {
            std::uint8_t v = valueTable[in[at]];
            if (v == 64) {
                ++at;
                continue;
            }
            if (v != 65) return corrupt(at);
            ++seen;
            ++at;
        }
        if (seen != needed) return corrupt(at);
        while (at < size && valueTable[in[at]] == 64) ++at;
        if (at != size) return corrupt(at);
        std::uint32_t bits = quantum[0] << 18 | quantum[1] << 12 | (count == 3 ? quantum[2] << 6 : 0);
        *write++ = static_cast<std::uint8_t>(bits >> 16);
        if (count == 3) *write++ = static_cast<std::uint8_t>(bits >> 8);
        break;
    }
    return static_cast<std::size_t>(write - out);
}

Result<std::vector<std::uint8_t>> decode(std::string_view text) {
    std::vector<std::uint8_t> out(text.size() / 4 * 3 + 4);
    auto size = decode(text, out.data());
    if (!size) return std::unexpected(size.error());
    out.resize(*size);
    return out;
}

}  // namespace murmelo::base64
