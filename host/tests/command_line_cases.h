#pragma once

// Elements that the Windows quoting must carry through the system's own
// splitting unchanged, each with its expected quoted form.

#include <string_view>

namespace murmelo::testing {

struct CommandLineCase {
    std::string_view text;
    std::string_view quoted;
};

inline constexpr CommandLineCase commandLineCases[] = {
    {"", R"("")"},
    {"plain", "plain"},
    {"two words", R"("two words")"},
    {"tab\there", "\"tab\there\""},
    {R"(say "hi")", R"("say \"hi\"")"},
    {R"(")", R"("\"")"},
    {R"(trailing\)", R"(trailing\)"},
    {R"(space and trailing\)", R"("space and trailing\\")"},
    {R"(two trailing\\)", R"("two trailing\\\\")"},
    {R"(a\"b)", R"("a\\\"b")"},
    {R"(a\\"b)", R"("a\\\\\"b")"},
    {R"(a\\b)", R"(a\\b)"},
    {R"(C:\Program Files\x)", R"("C:\Program Files\x")"},
    {R"(C:\Users\Jo\AppData\Local\Rozuvaz for Veroka\whisper-native\data\models\ggml-base.en.bin)",
     R"("C:\Users\Jo\AppData\Local\Rozuvaz for Veroka\whisper-native\data\models\ggml-base.en.bin")"},
    {"J\xc3\xb6rg", "J\xc3\xb6rg"},
    {"+bitexact", "+bitexact"},
};

}  // namespace murmelo::testing
