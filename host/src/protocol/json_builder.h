#pragma once

// The document built from the reader's events.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "protocol/json.h"
#include "protocol/json_prepare.h"

namespace murmelo::json::internal {

// Builds the document from the reader's events, turning each number's text
// into an integer where it is one that fits, else into a double.
class DocumentBuilder {
public:
    DocumentBuilder(Document& document, const PreparedText& prepared, std::size_t valueLimit)
        : document_(document), setAside_(prepared.setAside), skipped_(prepared.skipped), valuesLeft_(valueLimit) {}

    // Set when the text nests deeper than maxNesting: the reading stopped there.
    bool tooDeep() const { return tooDeep_; }
    // Set when the text holds more values than its limit: the reading stopped there.
    bool tooMany() const { return tooMany_; }

    bool Null() { return counted() && document_.Null(); }
    bool Bool(bool b) { return counted() && document_.Bool(b); }
    bool Int(int i) { return counted() && document_.Int(i); }
    bool Uint(unsigned u) { return counted() && document_.Uint(u); }
    bool Int64(std::int64_t i) { return counted() && document_.Int64(i); }
    bool Uint64(std::uint64_t u) { return counted() && document_.Uint64(u); }
    bool Double(double d) { return counted() && document_.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        if (!counted()) return false;
        if (length == 0) unskip(text, length);
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (!counted()) return false;
        if (length == 0) unskip(text, length);
        return document_.Key(text, length, copy);
    }
    bool StartObject() { return counted() && deeper() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --depth_;
        return document_.EndObject(count);
    }
    bool StartArray() { return counted() && deeper() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --depth_;
        return document_.EndArray(count);
    }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool copy);

private:
    // Refusing the value past the limit stops the reader before the document
    // and its stack hold more than the limit's worth of values.
    bool counted() {
        if (valuesLeft_ == 0) {
            tooMany_ = true;
            return false;
        }
        --valuesLeft_;
        return true;
    }

    // Refusing the level past the limit stops the reader before it holds
    // more than maxNesting levels on its stacks.
    bool deeper() {
        if (depth_ == maxNesting) {
            tooDeep_ = true;
            return false;
        }
        ++depth_;
        return true;
    }

    // When the empty string just read is a skipped one: gives it its whole
    // length and ends it where the reader would have, with a NUL on its
    // closing quote. Its first character is put back after the reading.
    void unskip(const char* text, rapidjson::SizeType& length);

    Document& document_;
    const std::deque<SetAsideNumber>& setAside_;
    const std::vector<SkippedString>& skipped_;
    std::size_t valuesLeft_;
    unsigned depth_ = 0;
    bool tooDeep_ = false;
    bool tooMany_ = false;
};

}  // namespace murmelo::json::internal
