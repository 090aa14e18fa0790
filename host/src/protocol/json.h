#pragma once

// The one set of JSON rules for every text the host reads or writes.
//
// Reading: one value, optionally surrounded by white space; members match
// record fields by exact name first and then without regard to letter case;
// unknown members are ignored; a later duplicate wins; invalid UTF-8 in
// strings becomes U+FFFD; null sets nothing; a wrong type fails.
//
// Writing: no white space; map members in key order, record members in field
// order; "<", ">", "&", U+2028 and U+2029 escaped; invalid UTF-8 written as
// U+FFFD; doubles in their shortest round-trip form; non-finite numbers fail.

#include <rapidjson/document.h>

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/error.h"

namespace murmelo::json {

// RapidJSON's own allocator hands back a null pointer when memory runs out,
// and the reader writes through it; this one throws instead, and the reading
// turns that into a failure like any other.
class Allocator {
public:
    static const bool kNeedFree = true;
    void* Malloc(std::size_t size);
    void* Realloc(void* original, std::size_t originalSize, std::size_t newSize);
    static void Free(void* block);
};

using Value = rapidjson::GenericValue<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<Allocator>>;
using Document = rapidjson::GenericDocument<rapidjson::UTF8<>, rapidjson::MemoryPoolAllocator<Allocator>, Allocator>;

// Arrays and objects nest at most this deep. The deepest text the host reads,
// the recogniser's result, nests six levels (a token's offsets); without a
// limit every level of a request of nothing but "[" would cost the reader
// some 24 bytes, hundreds of megabytes for the longest request.
constexpr unsigned maxNesting = 64;

// A text holds at most this many values, each member name counted as one:
// every value costs the reader some 32 bytes, so the longest request made of
// nothing but "0," would take some 500 MB. A designed request holds a few
// dozen values besides its recording, and a cache entry nine per timed word
// (some 20,000 for ten minutes of fast speech); a text at the limit costs the
// reader some 40 MiB beyond itself. A recording sent as an array of byte
// values is therefore read only up to about a megabyte. The recogniser's result is
// read without a limit: it comes from the host's own child, and its size
// follows from the recording's.
constexpr std::size_t maxValues = std::size_t{1} << 20;
constexpr std::size_t noValueLimit = SIZE_MAX;

// Parses the text in place: strings are decoded inside the buffer, which the
// document points into, so the buffer must outlive it. text[size] must be a
// NUL byte, where the parser stops. On failure the document is null.
Status parseInPlace(char* text, std::size_t size, Document& document, std::size_t valueLimit = maxValues);
inline Status parseInPlace(std::string& text, Document& document, std::size_t valueLimit = maxValues) {
    return parseInPlace(text.data(), text.size(), document, valueLimit);
}

// The recogniser escapes only '"' and '\\' in its strings, so a control
// character of a token's text (U+0000 to U+001F) reaches its output raw, which
// JSON forbids. This reading takes such a byte inside a string as the
// character it stands for; in every other way it is parseInPlace. The text may
// be rewritten (grown), and the document points into it.
Status parseInPlaceAllowingControlCharacters(std::string& text, Document& document,
                                             std::size_t valueLimit = maxValues);

namespace detail {
// Strings of this many bytes or more without escapes or control characters
// (a recording's base64 text) are read once, not twice, the reader skipping
// them; the tests and the fuzzers set the length lower to reach that path
// with short texts.
constexpr std::size_t skipStringLength = 4096;
Status parseInPlace(char* text, std::size_t size, Document& document, std::size_t skipFrom,
                    std::size_t valueLimit = maxValues);
}  // namespace detail

// Scalar decoders. Each leaves its target untouched for null.
Status decodeText(const Value& value, std::string& target);
Status decodeInt64(const Value& value, std::int64_t& target);
Status decodeDouble(const Value& value, double& target);
Status decodeBool(const Value& value, bool& target);
// A byte field. Base64 text is decoded in place, inside the parsed buffer,
// so that a recording of 24 MiB is neither copied nor held twice; the array
// form has bytes of its own.
class Bytes {
public:
    Bytes() = default;
    Bytes(std::vector<std::uint8_t> bytes) : owned_(std::move(bytes)), view_(owned_) {}
    Bytes(Bytes&& other) noexcept { *this = std::move(other); }
    Bytes& operator=(Bytes&& other) noexcept {
        bool ownsView = other.view_.data() == other.owned_.data();
        owned_ = std::move(other.owned_);
        view_ = ownsView ? std::span<const std::uint8_t>(owned_) : other.view_;
        other.view_ = {};
        return *this;
    }
    Bytes(const Bytes&) = delete;
    Bytes& operator=(const Bytes&) = delete;

    // Bytes that live in a buffer owned by someone else.
    static Bytes view(std::span<const std::uint8_t> bytes) {
        Bytes result;
        result.view_ = bytes;
        return result;
    }

    std::span<const std::uint8_t> span() const { return view_; }
    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    std::vector<std::uint8_t> copy() const { return {view_.begin(), view_.end()}; }

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
};

// Standard base64 (protocol/base64.h) or an array of integers 0 to 255.
// The base64 form is decoded over the string's own storage in the document.
Status decodeBytes(const Value& value, Bytes& target);

// Calls visit(index of the field, value) for every member that matches one of
// the field names, in document order, so a later duplicate overwrites.
template <class Visit>
Status decodeRecord(const Value& value, std::initializer_list<std::string_view> fields, Visit&& visit);

// Decodes an array, item by item, into a fresh list.
template <class T, class DecodeItem>
Status decodeList(const Value& value, std::vector<T>& target, DecodeItem&& decodeItem);

// The field that a member name selects: exact match first, then a match
// under simple case folding. Returns fields.size() when none matches.
size_t matchField(std::string_view member, std::initializer_list<std::string_view> fields);

// Valid UTF-8: every invalid byte replaced by U+FFFD.
std::string validUtf8(std::string_view text);

Status typeError(const char* expected, const Value& value);

// ---- Writing

struct Node;
using Array = std::vector<Node>;
// Members written in ascending key order.
using Map = std::map<std::string, Node>;
// Members written in the order given, as a record's fields.
struct Record {
    std::vector<std::pair<std::string, Node>> fields;
};

struct Node {
    std::variant<std::nullptr_t, bool, std::int64_t, double, std::string, Array, Map, Record> value;

    Node() : value(nullptr) {}
    Node(std::nullptr_t) : value(nullptr) {}
    Node(bool b) : value(b) {}
    Node(int i) : value(static_cast<std::int64_t>(i)) {}
    Node(std::int64_t i) : value(i) {}
    Node(double d) : value(d) {}
    Node(const char* s) : value(std::string(s)) {}
    Node(std::string s) : value(std::move(s)) {}
    Node(std::string_view s) : value(std::string(s)) {}
    Node(Array a) : value(std::move(a)) {}
    Node(Map m) : value(std::move(m)) {}
    Node(Record r) : value(std::move(r)) {}
};

// Appends the encoding of one node; fails on a number that is not finite.
Status encode(const Node& node, std::string& out);
Result<std::string> encode(const Node& node);

// Appends a string or a double by the writing rules.
void writeString(std::string_view text, std::string& out);
Status writeDouble(double value, std::string& out);

// ---- Template definitions

template <class Visit>
Status decodeRecord(const Value& value, std::initializer_list<std::string_view> fields, Visit&& visit) {
    if (value.IsNull()) return {};
    if (!value.IsObject()) return typeError("an object", value);
    for (auto member = value.MemberBegin(); member != value.MemberEnd(); ++member) {
        std::string_view name(member->name.GetString(), member->name.GetStringLength());
        size_t field = matchField(name, fields);
        if (field == fields.size()) continue;
        if (auto status = visit(field, member->value); !status) return status;
    }
    return {};
}

template <class T, class DecodeItem>
Status decodeList(const Value& value, std::vector<T>& target, DecodeItem&& decodeItem) {
    if (value.IsNull()) return {};
    if (!value.IsArray()) return typeError("an array", value);
    std::vector<T> items;
    items.reserve(value.Size());
    for (const auto& item : value.GetArray()) {
        items.emplace_back();
        if (auto status = decodeItem(item, items.back()); !status) return status;
    }
    target = std::move(items);
    return {};
}

}  // namespace murmelo::json
