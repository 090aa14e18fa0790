// Reading a text into a document: the pre-pass, the reader and the builder
// put together, and the failures they end in.

#include "protocol/json.h"

#include <rapidjson/error/en.h>
#include <rapidjson/reader.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>

#include "protocol/json_builder.h"
#include "protocol/json_prepare.h"
#include "protocol/json_scan.h"
#include "protocol/json_skip.h"

namespace murmelo::json {

namespace {

// In place, so that a 24 MiB recording is not copied; iterative, so that
// nesting costs heap, not stack; numbers as text, converted here with
// from_chars, so that every number reads correctly rounded and one beyond
// the range of a double fails only the field that uses it.
constexpr unsigned parseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

// The in-place reader of parseInPlace, its stack taking memory as the
// document does.
using Reader = rapidjson::GenericReader<rapidjson::UTF8<>, rapidjson::UTF8<>, Allocator>;

// Where the text has a byte below 0x20 inside a string, a copy with each such
// byte written as the six-character escape of its code point; nullopt when it
// has none.
std::optional<std::string> escapeControlCharactersInStrings(std::string_view text) {
    std::optional<std::string> escaped;
    size_t copiedUpTo = 0;
    bool inString = false;
    for (size_t at = 0; at < text.size(); ++at) {
        char c = text[at];
        if (!inString) {
            inString = c == '"';
            continue;
        }
        if (c == '\\') {
            ++at;  // the escaped character, whatever it is, ends nothing
        } else if (c == '"') {
            inString = false;
        } else if (internal::isControl(c)) {
            if (!escaped) escaped.emplace().reserve(text.size() + 64);
            escaped->append(text.substr(copiedUpTo, at - copiedUpTo));
            static constexpr char hex[] = "0123456789abcdef";
            auto byte = static_cast<unsigned char>(c);
            *escaped += "\\u00";
            *escaped += hex[byte >> 4];
            *escaped += hex[byte & 0xF];
            copiedUpTo = at + 1;
        }
    }
    if (escaped) escaped->append(text.substr(std::min(copiedUpTo, text.size())));
    return escaped;
}

}  // namespace

void* Allocator::Malloc(std::size_t size) {
    if (size == 0) return nullptr;  // as RapidJSON's own allocator answers
    void* block = std::malloc(size);
    if (!block) throw std::bad_alloc();
    return block;
}

void* Allocator::Realloc(void* original, std::size_t, std::size_t newSize) {
    if (newSize == 0) {
        std::free(original);
        return nullptr;
    }
    void* block = std::realloc(original, newSize);
    if (!block) throw std::bad_alloc();
    return block;
}

void Allocator::Free(void* block) { std::free(block); }

namespace detail {

Status parseInPlace(char* text, std::size_t size, Document& document, std::size_t skipFrom, std::size_t valueLimit) {
    // The in-place reader stops at the NUL byte after the text; a NUL inside
    // the text is caught by the position test below.
    internal::PreparedText prepared;
    internal::PutBackSkippedStrings putBack(prepared.skipped);
    Reader reader;
    std::size_t readUpTo = 0;
    bool tooDeep = false, tooMany = false;
    try {
        internal::prepareText(text, size, skipFrom, valueLimit, prepared);
        internal::StringSkippingStream stream(text, prepared.skipped);
        internal::DocumentBuilder builder(document, prepared, valueLimit);
        auto build = [&](Document&) { return !reader.Parse<parseFlags>(stream, builder).IsError(); };
        document.Populate(build);
        readUpTo = stream.Tell();
        tooDeep = builder.tooDeep();
        tooMany = builder.tooMany();
    } catch (const std::bad_alloc&) {
        document.SetNull();
        return fail("json: out of memory");
    }
    if (reader.HasParseError()) {
        document.SetNull();
        std::string at = " (at byte " + std::to_string(reader.GetErrorOffset()) + ")";
        if (tooDeep) return invalidInput("json: nested deeper than " + std::to_string(maxNesting) + " levels" + at);
        if (tooMany) return invalidInput("json: more than " + std::to_string(valueLimit) + " values" + at);
        return invalidInput(std::string("json: ") + rapidjson::GetParseError_En(reader.GetParseErrorCode()) + at);
    }
    if (readUpTo != size) {
        document.SetNull();
        return invalidInput("json: invalid character at byte " + std::to_string(readUpTo));
    }
    return {};
}

}  // namespace detail

Status parseInPlace(char* text, std::size_t size, Document& document, std::size_t valueLimit) {
    return detail::parseInPlace(text, size, document, detail::skipStringLength, valueLimit);
}

Status parseInPlaceAllowingControlCharacters(std::string& text, Document& document, std::size_t valueLimit) {
    std::optional<std::string> escaped;
    try {
        escaped = escapeControlCharactersInStrings(text);
    } catch (const std::bad_alloc&) {
        document.SetNull();
        return fail("json: out of memory");
    }
    if (escaped) text = std::move(*escaped);
    return parseInPlace(text, document, valueLimit);
}

}  // namespace murmelo::json
