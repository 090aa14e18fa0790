#pragma once

// Skipping a long plain string: one with nothing in it that the reader acts
// on (no escape, no control character), which the reader then need not scan a
// second time. It is shown to the reader as "", a closing quote planted on
// its first character, and the reader's stream goes on after its real closing
// quote; the first character is put back after the reading.

#include <rapidjson/stream.h>

#include <cstddef>
#include <vector>

namespace murmelo::json::internal {

struct SkippedString {
    char* content;
    char* closingQuote;
    char firstCharacter;
};

// The reader's in-place stream. Having taken the closing quote planted on a
// skipped string's first character, it goes on after the string's real
// closing quote. It moves only by Take, one character at a time, so it cannot
// pass that point unseen; the reader copies it while it reads a token and
// copies it back after, so the cursor into the skipped strings travels with it.
struct StringSkippingStream {
    using Ch = char;

    StringSkippingStream(char* text, const std::vector<SkippedString>& skipped)
        : src_(text), dst_(nullptr), head_(text), nextSkip_(skipped.data()),
          endSkip_(skipped.data() + skipped.size()) {
        aim();
    }

    Ch Peek() const { return *src_; }
    Ch Take() {
        Ch c = *src_++;
        if (src_ == jumpFrom_) {
            src_ = nextSkip_->closingQuote + 1;
            ++nextSkip_;
            aim();
        }
        return c;
    }
    std::size_t Tell() const { return static_cast<std::size_t>(src_ - head_); }

    Ch* PutBegin() { return dst_ = src_; }
    void Put(Ch c) { *dst_++ = c; }
    std::size_t PutEnd(Ch* begin) { return static_cast<std::size_t>(dst_ - begin); }
    void Flush() {}
    Ch* Push(std::size_t count) {
        Ch* begin = dst_;
        dst_ += count;
        return begin;
    }
    void Pop(std::size_t count) { dst_ -= count; }

    Ch* src_;
    Ch* dst_;
    Ch* head_;

private:
    void aim() { jumpFrom_ = nextSkip_ != endSkip_ ? nextSkip_->content + 1 : nullptr; }

    const SkippedString* nextSkip_;
    const SkippedString* endSkip_;
    const char* jumpFrom_ = nullptr;
};

// Gives every skipped string its first character back on every way out of the
// reading, also one the reader did not reach, having stopped before it, and
// one whose reading ran out of memory.
class PutBackSkippedStrings {
public:
    explicit PutBackSkippedStrings(const std::vector<SkippedString>& skipped) : skipped_(skipped) {}
    PutBackSkippedStrings(const PutBackSkippedStrings&) = delete;
    PutBackSkippedStrings& operator=(const PutBackSkippedStrings&) = delete;
    ~PutBackSkippedStrings() {
        for (const auto& skipped : skipped_) *skipped.content = skipped.firstCharacter;
    }

private:
    const std::vector<SkippedString>& skipped_;
};

}  // namespace murmelo::json::internal

// Cheap to copy, as the reader's own in-place stream is: the reader then
// works on a copy while it reads a token, and a number's text is reported
// from where the number starts.
template <>
struct rapidjson::StreamTraits<murmelo::json::internal::StringSkippingStream> {
    enum { copyOptimization = 1 };
};
