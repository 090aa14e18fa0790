#include "protocol/json.h"

#include <rapidjson/error/en.h>
#include <utf8proc.h>

#include <rapidjson/reader.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "protocol/base64.h"

// SSE2 belongs to every x86-64 processor.
#if defined(__x86_64__) || defined(_M_X64)
#include <immintrin.h>
#define MURMELO_JSON_SSE2 1
#endif

namespace murmelo::json {

namespace {

// In place, so that a 24 MiB recording is not copied; iterative, so that
// nesting costs heap, not stack; numbers as text, converted here with
// from_chars, so that every number reads correctly rounded and one beyond
// the range of a double fails only the field that uses it.
constexpr unsigned parseFlags =
    rapidjson::kParseInsituFlag | rapidjson::kParseIterativeFlag | rapidjson::kParseNumbersAsStringsFlag;

const char* kindName(const Value& value) {
    switch (value.GetType()) {
        case rapidjson::kNullType: return "null";
        case rapidjson::kFalseType:
        case rapidjson::kTrueType: return "a boolean";
        case rapidjson::kObjectType: return "an object";
        case rapidjson::kArrayType: return "an array";
        case rapidjson::kStringType: return "a string";
        case rapidjson::kNumberType: return "a number";
    }
    return "a value";
}

// Simple case folding of one code point (the C and S mappings of Unicode's
// case folding table). utf8proc folds by the C and F mappings: where F gives
// several code points, the S mapping, when there is one, is the lower-case
// form, except for U+0130, which has none (only the Turkic T mapping) and
// folds to itself, as the dotless i does.
utf8proc_int32_t fold(utf8proc_int32_t c) {
    utf8proc_int32_t folded[4];
    int last = 0;
    auto count = utf8proc_decompose_char(c, folded, 4, UTF8PROC_CASEFOLD, &last);
    if (count == 1) return folded[0];
    if (count <= 0 || c == 0x0130) return c;
    return utf8proc_tolower(c);
}

// The next code point of a text, U+FFFD for an invalid byte, which it skips.
utf8proc_int32_t nextCodePoint(std::string_view text, size_t& at) {
    utf8proc_int32_t c;
    auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                   static_cast<utf8proc_ssize_t>(text.size() - at), &c);
    if (length <= 0) {
        at += 1;
        return 0xFFFD;
    }
    at += static_cast<size_t>(length);
    return c;
}

bool equalFold(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        auto x = nextCodePoint(a, i), y = nextCodePoint(b, j);
        if (x != y && fold(x) != fold(y)) return false;
    }
    return i == a.size() && j == b.size();
}

bool isValidUtf8(std::string_view text) {
    size_t at = 0;
    while (at < text.size()) {
        // Most text is ASCII: skip it eight bytes at a time.
        while (at + 8 <= text.size()) {
            std::uint64_t word;
            std::memcpy(&word, text.data() + at, 8);
            if (word & 0x8080808080808080ull) break;
            at += 8;
        }
        if (at >= text.size()) break;
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        utf8proc_int32_t c;
        auto length = utf8proc_iterate(reinterpret_cast<const utf8proc_uint8_t*>(text.data() + at),
                                       static_cast<utf8proc_ssize_t>(text.size() - at), &c);
        if (length <= 0) return false;
        at += static_cast<size_t>(length);
    }
    return true;
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A number whose text the reader itself refuses (more than 300 integer
// digits, or an exponent of 300 or more) is read here instead; its value is
// kept by its position.
struct SetAsideNumber {
    const char* position;
    double value;
};

// A number beyond the range of a double is kept as NaN, which no JSON text
// can otherwise produce; a field that uses it fails, an ignored one does not.
constexpr double outOfRange = std::numeric_limits<double>::quiet_NaN();

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The value of a JSON number's text: correctly rounded; underflow gives zero
// or a subnormal, as it should; overflow gives outOfRange.
double numberValue(const char* text, size_t size) {
    double value = 0;
    auto [end, error] = std::from_chars(text, text + size, value);
    if (error == std::errc() && end == text + size) return value;
    if (error != std::errc::result_out_of_range) return outOfRange;
    // from_chars does not say which way the range was left; strtod does.
    std::string copy(text, size);
    value = std::strtod(copy.c_str(), nullptr);
    return std::isinf(value) ? outOfRange : value;
}

// The end of a number token that is well formed by the JSON grammar, or
// nullptr; integerDigits and exponent (saturated) describe it.
const char* scanNumber(const char* at, const char* end, size_t& integerDigits, long& exponent) {
    const char* p = at;
    if (p < end && *p == '-') ++p;
    const char* digits = p;
    if (p < end && *p == '0')
        ++p;
    else
        while (p < end && isDigit(*p)) ++p;
    integerDigits = static_cast<size_t>(p - digits);
    if (integerDigits == 0) return nullptr;
    if (p < end && *p == '.') {
        const char* fraction = ++p;
        while (p < end && isDigit(*p)) ++p;
        if (p == fraction) return nullptr;
    }
    exponent = 0;
    if (p < end && (*p == 'e' || *p == 'E')) {
        ++p;
        bool negative = p < end && *p == '-';
        if (p < end && (*p == '+' || *p == '-')) ++p;
        const char* first = p;
        while (p < end && isDigit(*p)) {
            exponent = std::min(exponent * 10 + (*p - '0'), 100000L);
            ++p;
        }
        if (p == first) return nullptr;
        if (negative) exponent = -exponent;
    }
    return p;
}

// The code unit of a "\uXXXX" escape at text[at], or -1.
int escapedUnit(const char* text, size_t size, size_t at) {
    if (at + 6 > size || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (size_t i = at + 2; i < at + 6; ++i) {
        int digit = hexValue(text[i]);
        if (digit < 0) return -1;
        unit = unit * 16 + digit;
    }
    return unit;
}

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

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20; }

// The first '"', '\\' or control character in [from, end), or end. A
// recording's base64 text is tens of megabytes without any; one scan for all
// three reads it once, with the widest vectors the processor has.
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

// A long string with nothing in it that the reader acts on (no escape, no
// control character): the reader need not scan it a second time. It is
// shown to the reader as "", a closing quote planted on its first
// character, and the reader's stream goes on after its real closing quote
// (CuttingStream); the first character is put back after the reading.
struct CutString {
    char* content;
    char* closingQuote;
    char firstCharacter;
};

struct PreparedText {
    std::vector<SetAsideNumber> setAside;
    std::vector<CutString> cut;
};

// Readies the text for the reader in one pass, changing no length:
// - A browser escapes a lone UTF-16 surrogate in a string as "\ud800"; it
//   stands for no character, so like any other invalid text it becomes
//   U+FFFD. The reader would refuse the whole message instead, so each such
//   escape is rewritten to "\ufffd".
// - A number the reader would refuse as too big is replaced by "0" and
//   blanks, and its value set aside for the builder below.
// - A string of cutFrom bytes or more with no escape and no control
//   character is cut (CutString).
// Every backslash in a string starts an escape, so walking from one to the
// next, two characters at least at a time, stays in step. Text that is no
// JSON is left for the reader to refuse; up to where the reader refuses it,
// this pass and the reader agree on where every string begins and ends.
void prepareText(char* text, size_t size, size_t cutFrom, PreparedText& prepared) {
    char* const end = text + size;
    char* p = text;
    while (p < end) {
        char c = *p;
        if (c == '"') {
            char* content = ++p;
            bool plain = true;
            while (p < end) {
                char* stop = findStringStop(p, end);
                if (stop == end) {
                    p = end;
                    break;
                }
                if (*stop == '"') {
                    if (plain && stop > content && static_cast<size_t>(stop - content) >= cutFrom) {
                        prepared.cut.push_back({content, stop, *content});
                        *content = '"';
                    }
                    p = stop + 1;
                    break;
                }
                plain = false;
                if (isControl(*stop)) {
                    p = stop + 1;
                    continue;
                }
                char* backslash = stop;
                size_t at = static_cast<size_t>(backslash - text);
                int unit = escapedUnit(text, size, at);
                if (unit < 0xD800 || unit > 0xDFFF) {
                    p = backslash + 2;
                    continue;
                }
                int following = escapedUnit(text, size, at + 6);
                if (unit <= 0xDBFF && following >= 0xDC00 && following <= 0xDFFF) {
                    p = backslash + 12;  // a proper pair
                    continue;
                }
                std::memcpy(backslash + 2, "fffd", 4);
                p = backslash + 6;
            }
            continue;
        }
        if (c == '-' || isDigit(c)) {
            // Only a whole run of number characters that is one well-formed
            // number is touched: "--1e999" must stay as wrong as it is.
            char* runEnd = p;
            while (runEnd < end && (isDigit(*runEnd) || *runEnd == '-' || *runEnd == '+' || *runEnd == '.' ||
                                    *runEnd == 'e' || *runEnd == 'E'))
                ++runEnd;
            size_t integerDigits = 0;
            long exponent = 0;
            size_t length = static_cast<size_t>(runEnd - p);
            if (scanNumber(p, runEnd, integerDigits, exponent) == runEnd &&
                (integerDigits >= 300 || exponent >= 300)) {
                prepared.setAside.push_back({p, numberValue(p, length)});
                *p = '0';
                std::memset(p + 1, ' ', length - 1);
            }
            p = runEnd;
            continue;
        }
        ++p;
    }
}

// The reader's in-place stream. Having taken the closing quote planted on a
// cut string's first character, it goes on after the string's real closing
// quote. It moves only by Take, one character at a time, so it cannot pass
// that point unseen; the reader copies it while it reads a token and copies
// it back after, so the cursor into the cut strings travels with it.
struct CuttingStream {
    using Ch = char;

    CuttingStream(char* text, const std::vector<CutString>& cut)
        : src_(text), dst_(nullptr), head_(text), nextCut_(cut.data()), endCut_(cut.data() + cut.size()) {
        aim();
    }

    Ch Peek() const { return *src_; }
    Ch Take() {
        Ch c = *src_++;
        if (src_ == jumpFrom_) {
            src_ = nextCut_->closingQuote + 1;
            ++nextCut_;
            aim();
        }
        return c;
    }
    size_t Tell() const { return static_cast<size_t>(src_ - head_); }

    Ch* PutBegin() { return dst_ = src_; }
    void Put(Ch c) { *dst_++ = c; }
    size_t PutEnd(Ch* begin) { return static_cast<size_t>(dst_ - begin); }
    void Flush() {}
    Ch* Push(size_t count) {
        Ch* begin = dst_;
        dst_ += count;
        return begin;
    }
    void Pop(size_t count) { dst_ -= count; }

    Ch* src_;
    Ch* dst_;
    Ch* head_;

private:
    void aim() { jumpFrom_ = nextCut_ != endCut_ ? nextCut_->content + 1 : nullptr; }

    const CutString* nextCut_;
    const CutString* endCut_;
    const char* jumpFrom_ = nullptr;
};

}  // namespace
}  // namespace murmelo::json

// Cheap to copy, as the reader's own in-place stream is: the reader then
// works on a copy while it reads a token, and a number's text is reported
// from where the number starts.
template <>
struct rapidjson::StreamTraits<murmelo::json::CuttingStream> {
    enum { copyOptimization = 1 };
};

namespace murmelo::json {
namespace {

// Builds the document from the reader's events, turning each number's text
// into an integer where it is one that fits, else into a double.
class DocumentBuilder {
public:
    DocumentBuilder(Document& document, const PreparedText& prepared)
        : document_(document), setAside_(prepared.setAside), cut_(prepared.cut) {}

    // Set when the text nests deeper than maxNesting: the reading stopped there.
    bool tooDeep() const { return tooDeep_; }

    bool Null() { return document_.Null(); }
    bool Bool(bool b) { return document_.Bool(b); }
    bool Int(int i) { return document_.Int(i); }
    bool Uint(unsigned u) { return document_.Uint(u); }
    bool Int64(std::int64_t i) { return document_.Int64(i); }
    bool Uint64(std::uint64_t u) { return document_.Uint64(u); }
    bool Double(double d) { return document_.Double(d); }
    bool String(const char* text, rapidjson::SizeType length, bool copy) {
        if (length == 0) uncut(text, length);
        return document_.String(text, length, copy);
    }
    bool Key(const char* text, rapidjson::SizeType length, bool copy) {
        if (length == 0) uncut(text, length);
        return document_.Key(text, length, copy);
    }
    bool StartObject() { return deeper() && document_.StartObject(); }
    bool EndObject(rapidjson::SizeType count) {
        --depth_;
        return document_.EndObject(count);
    }
    bool StartArray() { return deeper() && document_.StartArray(); }
    bool EndArray(rapidjson::SizeType count) {
        --depth_;
        return document_.EndArray(count);
    }

    bool RawNumber(const char* text, rapidjson::SizeType length, bool) {
        auto aside = std::lower_bound(setAside_.begin(), setAside_.end(), text,
                                      [](const SetAsideNumber& n, const char* at) { return n.position < at; });
        if (aside != setAside_.end() && aside->position == text) return document_.Double(aside->value);
        const char* end = text + length;
        if (std::find_if(text, end, [](char c) { return c == '.' || c == 'e' || c == 'E'; }) == end) {
            std::int64_t signedValue = 0;
            auto parsed = std::from_chars(text, end, signedValue);
            if (parsed.ec == std::errc() && parsed.ptr == end) return document_.Int64(signedValue);
            std::uint64_t unsignedValue = 0;
            parsed = std::from_chars(text, end, unsignedValue);
            if (parsed.ec == std::errc() && parsed.ptr == end) return document_.Uint64(unsignedValue);
        }
        return document_.Double(numberValue(text, length));
    }

private:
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

    // When the empty string just read is a cut one: gives it its whole
    // length and ends it where the reader would have, with a NUL on its
    // closing quote. Its first character is put back after the reading.
    void uncut(const char* text, rapidjson::SizeType& length) {
        auto cut = std::lower_bound(cut_.begin(), cut_.end(), text,
                                    [](const CutString& s, const char* at) { return s.content < at; });
        if (cut == cut_.end() || cut->content != text) return;
        *cut->closingQuote = '\0';
        length = static_cast<rapidjson::SizeType>(cut->closingQuote - cut->content);
    }

    Document& document_;
    const std::vector<SetAsideNumber>& setAside_;
    const std::vector<CutString>& cut_;
    unsigned depth_ = 0;
    bool tooDeep_ = false;
};

// Gives every cut string its first character back on every way out of the
// reading, also one the reader did not reach, having stopped before it, and
// one whose reading ran out of memory.
class PutBackCutStrings {
public:
    explicit PutBackCutStrings(const std::vector<CutString>& cut) : cut_(cut) {}
    PutBackCutStrings(const PutBackCutStrings&) = delete;
    PutBackCutStrings& operator=(const PutBackCutStrings&) = delete;
    ~PutBackCutStrings() {
        for (const auto& cut : cut_) *cut.content = cut.firstCharacter;
    }

private:
    const std::vector<CutString>& cut_;
};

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
        } else if (isControl(c)) {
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

Status typeError(const char* expected, const Value& value) {
    return fail(std::string("json: expected ") + expected + ", found " + kindName(value));
}

namespace detail {

Status parseInPlace(char* text, std::size_t size, Document& document, std::size_t cutFrom) {
    // The in-place reader stops at the NUL byte after the text; a NUL inside
    // the text is caught by the position test below.
    PreparedText prepared;
    PutBackCutStrings putBack(prepared.cut);
    Reader reader;
    std::size_t readUpTo = 0;
    bool tooDeep = false;
    try {
        prepareText(text, size, cutFrom, prepared);
        CuttingStream stream(text, prepared.cut);
        DocumentBuilder builder(document, prepared);
        auto build = [&](Document&) { return !reader.Parse<parseFlags>(stream, builder).IsError(); };
        document.Populate(build);
        readUpTo = stream.Tell();
        tooDeep = builder.tooDeep();
    } catch (const std::bad_alloc&) {
        document.SetNull();
        return fail("json: out of memory");
    }
    if (reader.HasParseError()) {
        document.SetNull();
        std::string at = " (at byte " + std::to_string(reader.GetErrorOffset()) + ")";
        if (tooDeep) return fail("json: nested deeper than " + std::to_string(maxNesting) + " levels" + at);
        return fail(std::string("json: ") + rapidjson::GetParseError_En(reader.GetParseErrorCode()) + at);
    }
    if (readUpTo != size) {
        document.SetNull();
        return fail("json: invalid character at byte " + std::to_string(readUpTo));
    }
    return {};
}

}  // namespace detail

Status parseInPlace(char* text, std::size_t size, Document& document) {
    return detail::parseInPlace(text, size, document, detail::cutStringLength);
}

Status parseInPlaceAllowingControlCharacters(std::string& text, Document& document) {
    std::optional<std::string> escaped;
    try {
        escaped = escapeControlCharactersInStrings(text);
    } catch (const std::bad_alloc&) {
        document.SetNull();
        return fail("json: out of memory");
    }
    if (escaped) text = std::move(*escaped);
    return parseInPlace(text, document);
}

std::string validUtf8(std::string_view text) {
    if (isValidUtf8(text)) return std::string(text);
    std::string out;
    out.reserve(text.size() + 16);
    size_t at = 0;
    while (at < text.size()) {
        size_t begin = at;
        auto c = nextCodePoint(text, at);
        if (c == 0xFFFD && at == begin + 1 && static_cast<unsigned char>(text[begin]) >= 0x80)
            out += "\xEF\xBF\xBD";
        else
            out.append(text.substr(begin, at - begin));
    }
    return out;
}

size_t matchField(std::string_view member, std::initializer_list<std::string_view> fields) {
    size_t index = 0;
    for (auto field : fields) {
        if (field == member) return index;
        ++index;
    }
    index = 0;
    for (auto field : fields) {
        if (equalFold(field, member)) return index;
        ++index;
    }
    return fields.size();
}

Status decodeText(const Value& value, std::string& target) {
    if (value.IsNull()) return {};
    if (!value.IsString()) return typeError("a string", value);
    target = validUtf8(std::string_view(value.GetString(), value.GetStringLength()));
    return {};
}

Status decodeInt64(const Value& value, std::int64_t& target) {
    if (value.IsNull()) return {};
    // A number with a fraction or an exponent, or one beyond 64 bits, was
    // read as a double and is refused, even when its value is whole.
    if (!value.IsNumber()) return typeError("an integer", value);
    if (!value.IsInt64()) return fail("json: number is not a 64-bit integer");
    target = value.GetInt64();
    return {};
}

Status decodeDouble(const Value& value, double& target) {
    if (value.IsNull()) return {};
    if (!value.IsNumber()) return typeError("a number", value);
    if (std::isnan(value.GetDouble())) return fail("json: number out of range");
    target = value.GetDouble();
    return {};
}

Status decodeBool(const Value& value, bool& target) {
    if (value.IsNull()) return {};
    if (!value.IsBool()) return typeError("a boolean", value);
    target = value.GetBool();
    return {};
}

Status decodeBytes(const Value& value, Bytes& target) {
    if (value.IsNull()) return {};
    if (value.IsString()) {
        // The document's strings live in memory the reader owns and wrote
        // itself, so decoding over them is safe; the text is not needed again.
        auto* storage = reinterpret_cast<std::uint8_t*>(const_cast<char*>(value.GetString()));
        auto size = base64::decode(std::string_view(value.GetString(), value.GetStringLength()), storage);
        if (!size) return std::unexpected(size.error());
        target = Bytes::view(std::span<const std::uint8_t>(storage, *size));
        return {};
    }
    if (value.IsArray()) {
        std::vector<std::uint8_t> bytes;
        bytes.reserve(value.Size());
        for (const auto& item : value.GetArray()) {
            std::int64_t number = 0;
            if (auto status = decodeInt64(item, number); !status) return status;
            if (number < 0 || number > 255) return fail("json: byte value out of range: " + std::to_string(number));
            bytes.push_back(static_cast<std::uint8_t>(number));
        }
        target = std::move(bytes);
        return {};
    }
    return typeError("a base64 string", value);
}

// ---- Writing

void writeString(std::string_view text, std::string& out) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    size_t at = 0, plainFrom = 0;
    auto flush = [&](size_t upTo) { out.append(text.data() + plainFrom, upTo - plainFrom); };
    while (at < text.size()) {
        unsigned char byte = static_cast<unsigned char>(text[at]);
        if (byte < 0x80) {
            const char* escape = nullptr;
            switch (byte) {
                case '"': escape = "\\\""; break;
                case '\\': escape = "\\\\"; break;
                case '\b': escape = "\\b"; break;
                case '\f': escape = "\\f"; break;
                case '\n': escape = "\\n"; break;
                case '\r': escape = "\\r"; break;
                case '\t': escape = "\\t"; break;
                default: break;
            }
            // "<", ">" and "&" are escaped so that the text is safe inside HTML.
            bool unicodeEscape = byte < 0x20 || byte == '<' || byte == '>' || byte == '&';
            if (escape || unicodeEscape) {
                flush(at);
                if (escape) {
                    out += escape;
                } else {
                    out += "\\u00";
                    out += hex[byte >> 4];
                    out += hex[byte & 0xF];
                }
                plainFrom = at + 1;
            }
            ++at;
            continue;
        }
        size_t begin = at;
        auto c = nextCodePoint(text, at);
        bool invalid = c == 0xFFFD && at == begin + 1;
        if (invalid || c == 0x2028 || c == 0x2029) {
            flush(begin);
            out += invalid ? "\\ufffd" : (c == 0x2028 ? "\\u2028" : "\\u2029");
            plainFrom = at;
        }
    }
    flush(at);
    out += '"';
}

Status writeDouble(double value, std::string& out) {
    if (!std::isfinite(value)) return fail("json: unsupported value: " + std::to_string(value));
    char buffer[64];
    double magnitude = std::fabs(value);
    bool exponent = magnitude != 0 && (magnitude < 1e-6 || magnitude >= 1e21);
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                exponent ? std::chars_format::scientific : std::chars_format::fixed);
    std::string_view text(buffer, static_cast<size_t>(result.ptr - buffer));
    if (exponent) {
        // "1e-07" becomes "1e-7": the exponent keeps its sign but no leading zeros.
        auto e = text.find('e');
        out.append(text.substr(0, e + 2));
        auto digits = text.substr(e + 2);
        while (digits.size() > 1 && digits.front() == '0') digits.remove_prefix(1);
        out.append(digits);
    } else {
        out.append(text);
    }
    return {};
}

Status encode(const Node& node, std::string& out) {
    return std::visit(
        [&out](const auto& value) -> Status {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<T, bool>) {
                out += value ? "true" : "false";
            } else if constexpr (std::is_same_v<T, std::int64_t>) {
                char buffer[24];
                auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
                out.append(buffer, result.ptr);
            } else if constexpr (std::is_same_v<T, double>) {
                return writeDouble(value, out);
            } else if constexpr (std::is_same_v<T, std::string>) {
                writeString(value, out);
            } else if constexpr (std::is_same_v<T, Array>) {
                out += '[';
                for (size_t i = 0; i < value.size(); ++i) {
                    if (i) out += ',';
                    if (auto status = encode(value[i], out); !status) return status;
                }
                out += ']';
            } else {
                // Map and Record differ only in where their order comes from.
                const auto& members = [&]() -> const auto& {
                    if constexpr (std::is_same_v<T, Map>) return value;
                    else return value.fields;
                }();
                out += '{';
                bool first = true;
                for (const auto& [key, member] : members) {
                    if (!first) out += ',';
                    first = false;
                    writeString(key, out);
                    out += ':';
                    if (auto status = encode(member, out); !status) return status;
                }
                out += '}';
            }
            return {};
        },
        node.value);
}

Result<std::string> encode(const Node& node) {
    std::string out;
    if (auto status = encode(node, out); !status) return std::unexpected(status.error());
    return out;
}

}  // namespace murmelo::json
