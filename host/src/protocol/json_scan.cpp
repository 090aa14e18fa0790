#include "protocol/json_scan.h"

#include <bit>

#include "protocol/base64.h"

// SSE2 belongs to every x86-64 processor.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define MURMELO_JSON_SSE2 1
#endif

namespace murmelo::json::internal {

namespace {

#ifdef MURMELO_JSON_SSE2
// Skips whole 128-byte blocks that hold no '"', no '\\' and no control
// character, 32 bytes per comparison; returns where the first block that
// holds one begins, or where fewer than 128 bytes are left.
__attribute__((target("avx2"))) char* skipPlainBlocksAvx2(char* p, char* end) {
    const __m256i quote = _mm256_set1_epi8('"'), backslash = _mm256_set1_epi8('\\');
    const __m256i lastControl = _mm256_set1_epi8(0x1F);
    while (end - p >= 128) {
        __m256i any = _mm256_setzero_si256();
        for (int offset = 0; offset < 128; offset += 32) {
            __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + offset));
            __m256i control = _mm256_cmpeq_epi8(_mm256_min_epu8(block, lastControl), block);
            any = _mm256_or_si256(any, _mm256_or_si256(_mm256_or_si256(_mm256_cmpeq_epi8(block, quote),
                                                                       _mm256_cmpeq_epi8(block, backslash)),
                                                       control));
        }
        if (!_mm256_testz_si256(any, any)) break;
        p += 128;
    }
    return p;
}
#endif

}  // namespace

char* findStringStop(char* from, char* end) {
    char* p = from;
#ifdef MURMELO_JSON_SSE2
    static const bool avx2 = base64::supported(base64::Engine::Avx2);
    if (avx2) p = skipPlainBlocksAvx2(p, end);
    const __m128i quote = _mm_set1_epi8('"'), backslash = _mm_set1_epi8('\\');
    const __m128i lastControl = _mm_set1_epi8(0x1F);
    auto stops = [&](const char* at) {
        __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i control = _mm_cmpeq_epi8(_mm_min_epu8(block, lastControl), block);
        return _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(block, quote), _mm_cmpeq_epi8(block, backslash)), control);
    };
    while (end - p >= 64) {
        __m128i a = stops(p), b = stops(p + 16), c = stops(p + 32), d = stops(p + 48);
        if (_mm_movemask_epi8(_mm_or_si128(_mm_or_si128(a, b), _mm_or_si128(c, d))) != 0) break;
        p += 64;
    }
    while (end - p >= 16) {
        if (int mask = _mm_movemask_epi8(stops(p))) return p + std::countr_zero(static_cast<unsigned>(mask));
        p += 16;
    }
#endif
    while (p < end && *p != '"' && *p != '\\' && !isControl(*p)) ++p;
    return p;
}

}  // namespace murmelo::json::internal
