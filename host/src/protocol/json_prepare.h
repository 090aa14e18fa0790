#pragma once

// The pass over the text before the reader reads it.

#include <cstddef>
#include <deque>
#include <vector>

#include "protocol/json_skip.h"

namespace murmelo::json::internal {

// A number whose text the reader itself refuses (more than 300 integer
// digits, or an exponent of 300 or more) is read here instead; its value is
// kept by its position.
struct SetAsideNumber {
    const char* position;
    double value;
};

// Both lists in text order, as the builder looks them up. The numbers in a
// deque, which grows without copying: a text of a million such numbers
// holds their 16 MiB once, not once more in a copy it has outgrown.
struct PreparedText {
    std::deque<SetAsideNumber> setAside;
    std::vector<SkippedString> skipped;
};

// Readies the text for the reader in one pass, changing no length:
// - A browser escapes a lone UTF-16 surrogate in a string as "\ud800"; it
//   stands for no character, so like any other invalid text it becomes
//   U+FFFD. The reader would refuse the whole message instead, so each such
//   escape is rewritten to "\ufffd".
// - A number the reader would refuse as too big is replaced by "0" and
//   blanks, and its value set aside for the builder; only valueLimit of
//   them, since every number is a value and the reader stops at the limit
//   before it reaches one more. The longest request may hold 5 million.
// - A string of skipFrom bytes or more with no escape and no control
//   character is skipped (json_skip.h).
void prepareText(char* text, std::size_t size, std::size_t skipFrom, std::size_t valueLimit,
                 PreparedText& prepared);

}  // namespace murmelo::json::internal
