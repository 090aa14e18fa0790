#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <string>

#if !defined(_WIN32)
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "test_support.h"
#endif

#include "protocol/base64.h"
#include "protocol/json.h"
#include "protocol/request.h"

namespace murmelo {
namespace {

// A decoded request keeps views into its buffer, so the buffer lives beside it.
struct Decoded : Request {
    std::unique_ptr<std::string> buffer;
};

Result<Decoded> decode(std::string text) {
    auto buffer = std::make_unique<std::string>(std::move(text));
    json::Document document;
    if (auto parsed = json::parseInPlace(*buffer, document); !parsed) return std::unexpected(parsed.error());
    auto request = decodeRequest(document);
    if (!request) return std::unexpected(request.error());
    Decoded decoded;
    static_cast<Request&>(decoded) = std::move(*request);
    decoded.buffer = std::move(buffer);
    return decoded;
}

std::string encoded(const json::Node& node) {
    auto text = json::encode(node);
    return text ? *text : "<failed: " + text.error().text + ">";
}

TEST(JsonReading, MemberNamesMatchExactlyThenWithoutCase) {
    struct Case {
        const char* body;
        const char* type;
    } cases[] = {
        {R"({"type":"status"})", "status"},
        {R"({"Type":"status"})", "status"},
        {R"({"TYPE":"status"})", "status"},
        {R"({"tYpE":"status"})", "status"},
        // Later duplicates win, also across spellings.
        {R"({"type":"a","type":"b"})", "b"},
        {R"({"Type":"a","type":"b"})", "b"},
        {R"({"type":"a","TYPE":"b"})", "b"},
        // Unknown members, nested or not, are ignored.
        {R"({"kind":"x","type":"t","extra":{"type":"no"}})", "t"},
        // null sets nothing.
        {R"({"type":"t","type":null})", "t"},
        // "-" and "_" count as characters.
        {R"({"ty_pe":"x","t-ype":"y"})", ""},
    };
    for (const auto& c : cases) {
        auto request = decode(c.body);
        ASSERT_TRUE(request) << c.body << ": " << request.error().text;
        EXPECT_EQ(request->Type, c.type) << c.body;
    }
}

TEST(JsonReading, CaseFoldingFollowsUnicodeSimpleFolding) {
    // The Kelvin sign folds to "k" and the long s to "s".
    auto kelvin = decode("{\"ta\xE2\x84\xAA\x65\":\"x\",\"\xC5\xBFite\":\"passage\"}");
    ASSERT_TRUE(kelvin);
    EXPECT_EQ(kelvin->Site, "passage");
    auto progress = decode(R"({"PROGRESS":true})");
    ASSERT_TRUE(progress);
    EXPECT_TRUE(progress->Progress);
}

TEST(JsonReading, CaseFoldingIsSimpleNotLowerCaseMapping) {
    struct Case {
        const char* body;
        const char* site;
    } cases[] = {
        // The dotless i and the capital I with dot have no simple folding to "i".
        {"{\"s\xC4\xB1te\":\"x\"}", ""},
        {"{\"S\xC4\xB0te\":\"x\"}", ""},
        {"{\"SITE\":\"x\"}", "x"},
        // The capital sharp s folds to the small one (S mapping), not to "ss".
        {"{\"type\":\"status\",\"\xE1\xBA\x9E\":\"x\"}", ""},
    };
    for (const auto& c : cases) {
        auto request = decode(c.body);
        ASSERT_TRUE(request) << c.body;
        EXPECT_EQ(request->Site, c.site) << c.body;
    }
    // Greek capital alpha with prosgegrammeni folds (S mapping) to the small
    // letter with ypogegrammeni, as a field name would match it.
    EXPECT_EQ(json::matchField("\xE1\xBE\x88", {"\xE1\xBE\x80"}), 0u);
    EXPECT_EQ(json::matchField("\xE1\xBA\x9E", {"\xC3\x9F"}), 0u);
    EXPECT_EQ(json::matchField("\xC3\x9F", {"ss"}), 1u);
}

TEST(JsonReading, InvalidUtf8BecomesReplacementCharacters) {
    struct Case {
        std::string body;
        std::string site;
    } cases[] = {
        {"{\"site\":\"a\xFF" "b\"}", "a\xEF\xBF\xBD" "b"},
        // Each bad byte of a sequence is replaced on its own.
        {"{\"site\":\"\xED\xA0\x80\"}", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"{\"site\":\"\xC3\"}", "\xEF\xBF\xBD"},
        {"{\"site\":\"\xE2\x80\x99ok\"}", "\xE2\x80\x99ok"},
        {"{\"site\":\"caf\\u00e9\"}", "caf\xC3\xA9"},
        // Lone surrogates in escapes stand for no character either.
        {"{\"site\":\"a\\ud800b\"}", "a\xEF\xBF\xBD" "b"},
        {"{\"site\":\"\\udc00\"}", "\xEF\xBF\xBD"},
        {"{\"site\":\"\\uD83D\\uDE00\\ud83d\"}", "\xF0\x9F\x98\x80\xEF\xBF\xBD"},
        {"{\"site\":\"\\\\ud800\"}", "\\ud800"},
    };
    for (const auto& c : cases) {
        auto request = decode(c.body);
        ASSERT_TRUE(request) << request.error().text;
        EXPECT_EQ(request->Site, c.site);
    }
}

TEST(JsonReading, EscapesAndQuotesAreFoundAtEveryOffsetOfALongString) {
    // Strings are scanned in blocks; an escape or the closing quote may fall
    // anywhere in one, and a number's text inside a string is no number.
    for (size_t before = 0; before < 150; ++before) {
        std::string between(before % 37, 'y');
        std::string body = "{\"site\":\"" + std::string(before, 'x') + "\\ud800" + between + "\\\\ud800 1e999\"," +
                           "\"type\":\"" + std::string(before, 'z') + "\"}";
        auto request = decode(body);
        ASSERT_TRUE(request) << body;
        EXPECT_EQ(request->Site, std::string(before, 'x') + "\xEF\xBF\xBD" + between + "\\ud800 1e999");
        EXPECT_EQ(request->Type, std::string(before, 'z'));
    }
}

TEST(JsonReading, LongPlainStringsReadAndFailAsEveryOtherString) {
    // A long string without escapes is read past, not scanned twice. What
    // comes out, and every error with its offset, must be what the reading
    // of every other string gives for the same text; skipping from one byte
    // on reaches every string of the short texts too.
    const std::string L(5000, 'A');
    const std::string texts[] = {
        R"({"type":")" + L + R"(","site":")" + L + "B\"}",
        R"({")" + L + R"(":1,")" + L + R"(B":[")" + L + "\"]}",
        R"({"audio":")" + L + R"(","n":-12.5e3,"big":1)" + std::string(300, '0') + R"(,"tiny":1e-400})",
        "[\"" + L + "\\\"" + L + "\"]",
        "[\"" + L + "\\ud800\"]",
        "[\"" + L + "\",]",
        "[\"" + L + "\"",
        "[\"" + L + "\" \"" + L + "\"]",
        "[\"" + L + "\x01" + L + "\"]",
        "[\"" + L + std::string(1, '\0') + L + "\"]",
        "[\"" + L,
        "\"" + L + "\"x",
        "\"" + L + "\"",
        "{\"" + L + "\" 1}",
        "{\"a\":\"" + L + "\"",
        "[tru, \"" + L + "\"]",
        "[1\"" + L + "\"]",
        "[\"\",\"a\",\"ab\",\"\\n\",12,\"x\"]",
        R"({"a":{"b":["c",{"d":"e"}]},"f":"g"} "h")",
    };
    for (const auto& text : texts) {
        for (size_t skipFrom : {json::detail::skipStringLength, size_t{1}}) {
            std::string whole = text, skipping = text;
            json::Document expected, document;
            auto expectedStatus = json::detail::parseInPlace(whole.data(), whole.size(), expected, SIZE_MAX);
            auto status = json::detail::parseInPlace(skipping.data(), skipping.size(), document, skipFrom);
            SCOPED_TRACE(text.substr(0, 60) + " skipped from " + std::to_string(skipFrom));
            ASSERT_EQ(bool(status), bool(expectedStatus));
            if (!status) {
                EXPECT_EQ(status.error().text, expectedStatus.error().text);
                continue;
            }
            EXPECT_TRUE(document == expected);
        }
    }
}

TEST(JsonReading, ALongRecordingReadsWithTheFieldsAroundIt) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text(4 << 20, 'A');
    for (size_t i = 0; i < text.size(); ++i) text[i] = alphabet[(i * 7 + i / 251) % 64];
    auto expected = base64::decode(text);
    ASSERT_TRUE(expected);
    std::string site(5000, 's');
    auto request = decode(R"({"site":")" + site + R"(","audio":")" + text + R"(","type":"compare","model":"m"})");
    ASSERT_TRUE(request) << request.error().text;
    EXPECT_EQ(request->Type, "compare");
    EXPECT_EQ(request->Model, "m");
    EXPECT_EQ(request->Site, site);
    ASSERT_EQ(request->Audio.size(), expected->size());
    EXPECT_TRUE(std::equal(expected->begin(), expected->end(), request->Audio.data()));
}

TEST(JsonReading, RejectsWhatDoesNotFitTheRecord) {
    const char* bodies[] = {
        "",                                  // no value at all
        R"({"type":"status"} {})",           // trailing value
        R"({"type":"status"}x)",             // trailing text
        R"({"type":5})",                     // number for text
        R"({"progress":"yes"})",             // text for a boolean
        R"({"progress":1})",                 // number for a boolean
        R"({"audio":true})",                 // boolean for bytes
        R"({"audio":"QUJ"})",                // base64 without its padding
        R"({"audio":"QU=D"})",               // padding in the middle
        R"({"audio":"QUJD QUJD"})",          // a blank is foreign
        R"({"audio":"QUJD\tQUJD"})",         // so is a tab
        R"({"audio":"QQ==QUJD"})",           // data after the padding
        R"({"audio":[1,256]})",              // beyond a byte
        R"({"audio":[-1]})",
        R"({"audio":[1.5]})",                // fractions are no bytes
        R"({"audio":["a"]})",
        R"("status")",                       // not an object
        R"([])",
        R"({"type":"unterminated)",
    };
    for (const char* body : bodies) EXPECT_FALSE(decode(body)) << body;
}

TEST(JsonReading, AcceptsBothByteForms) {
    struct Case {
        const char* body;
        std::vector<std::uint8_t> audio;
    } cases[] = {
        {R"({"audio":"QUJD"})", {'A', 'B', 'C'}},
        {R"({"audio":"QUI="})", {'A', 'B'}},
        {R"({"audio":"QQ=="})", {'A'}},
        {R"({"audio":""})", {}},
        // Line breaks anywhere are skipped, padding included.
        {R"({"audio":"QU\r\nJD\nQQ\r=\n="})", {'A', 'B', 'C', 'A'}},
        {R"({"audio":"\nQUJD\r\n"})", {'A', 'B', 'C'}},
        {R"({"audio":[0,1,255]})", {0, 1, 255}},
        {R"({"audio":[]})", {}},
    };
    for (const auto& c : cases) {
        auto request = decode(c.body);
        ASSERT_TRUE(request) << c.body << ": " << request.error().text;
        EXPECT_EQ(request->Audio.copy(), c.audio) << c.body;
    }
}

TEST(JsonReading, Base64DecodesLikeAReferenceDecoder) {
    // Every length up to a few quanta, with and without line breaks, in place
    // and into a separate buffer.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::uint32_t state = 12345;
    for (size_t length = 0; length < 64; ++length) {
        std::vector<std::uint8_t> bytes(length);
        for (auto& b : bytes) b = static_cast<std::uint8_t>((state = state * 1103515245 + 12345) >> 16);
        std::string text;
        for (size_t i = 0; i < length; i += 3) {
            std::uint32_t chunk = bytes[i] << 16 | (i + 1 < length ? bytes[i + 1] << 8 : 0) |
                                  (i + 2 < length ? bytes[i + 2] : 0);
            text += alphabet[chunk >> 18 & 63];
            text += alphabet[chunk >> 12 & 63];
            text += i + 1 < length ? alphabet[chunk >> 6 & 63] : '=';
            text += i + 2 < length ? alphabet[chunk & 63] : '=';
        }
        auto decoded = base64::decode(text);
        ASSERT_TRUE(decoded) << text;
        EXPECT_EQ(*decoded, bytes) << text;
        std::string broken;
        for (size_t i = 0; i < text.size(); ++i) broken += (i % 5 == 2 ? "\r\n" : "") + std::string(1, text[i]);
        auto fromBroken = base64::decode(broken);
        ASSERT_TRUE(fromBroken) << broken;
        EXPECT_EQ(*fromBroken, bytes);
        std::string inPlace = text;
        auto size = base64::decode(inPlace, reinterpret_cast<std::uint8_t*>(inPlace.data()));
        ASSERT_TRUE(size);
        EXPECT_EQ(std::vector<std::uint8_t>(inPlace.begin(), inPlace.begin() + static_cast<long>(*size)), bytes);
    }
}

TEST(JsonReading, EmptyObjectAndNullMakeAnEmptyRequest) {
    for (const char* body : {"{}", "null", " \n{ } \t"}) {
        auto request = decode(body);
        ASSERT_TRUE(request) << body;
        EXPECT_EQ(request->Type, "");
        EXPECT_TRUE(request->Audio.empty());
        EXPECT_FALSE(request->Progress);
    }
}

TEST(JsonReading, IntegerFieldsRefuseFractions) {
    struct Case {
        const char* text;
        bool ok;
        std::int64_t value;
    } cases[] = {
        {"12", true, 12},
        {"-3", true, -3},
        {"9223372036854775807", true, std::numeric_limits<std::int64_t>::max()},
        {"9223372036854775808", false, 0},
        {"1.0", false, 0},
        {"1e2", false, 0},
        {"\"1\"", false, 0},
        {"null", true, 7},
    };
    for (const auto& c : cases) {
        std::string text = c.text;
        json::Document document;
        ASSERT_TRUE(json::parseInPlace(text, document)) << c.text;
        std::int64_t value = 7;
        auto status = json::decodeInt64(document, value);
        EXPECT_EQ(bool(status), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(JsonReading, NumbersReadCorrectlyRounded) {
    constexpr double overflow = -1;  // marks a number that a field refuses as out of range
    struct Case {
        const char* text;
        double value;
    } cases[] = {
        {"0e200", 0.0},
        {"0.0000000000000000000000000", 0.0},
        {"-0.0e-999", -0.0},
        {"0.77777777777777777E+319", overflow},
        {"1e400", overflow},
        {"-1e400", overflow},
        {"1e-400", 0.0},
        {"1.1111111111111111111e-331", 0.0},
        {"4.9e-324", 4.9e-324},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1.7976931348623159e308", overflow},
        {"18446744073709551616", 18446744073709551616.0},
        {"0.1e309", 1e308},
        {"0.01e310", 1e308},
        {"123456789012345678901234567890e-29", 1.2345678901234568},
    };
    for (const auto& c : cases) {
        std::string buffer = c.text;
        json::Document document;
        ASSERT_TRUE(json::parseInPlace(buffer, document)) << c.text;
        double value = 7;
        auto status = json::decodeDouble(document, value);
        if (c.value == overflow) {
            EXPECT_FALSE(status) << c.text;
            continue;
        }
        ASSERT_TRUE(status) << c.text << ": " << status.error().text;
        EXPECT_EQ(value, c.value) << c.text;
        EXPECT_EQ(std::signbit(value), std::signbit(c.value)) << c.text;
    }
    // A 400-digit integer is a number too, beyond 64 bits and within a double.
    std::string longInteger = "1" + std::string(300, '0');
    json::Document document;
    ASSERT_TRUE(json::parseInPlace(longInteger, document));
    double value = 0;
    ASSERT_TRUE(json::decodeDouble(document, value));
    EXPECT_EQ(value, 1e300);
}

TEST(JsonReading, OutOfRangeNumbersFailOnlyTheFieldsThatUseThem) {
    for (const char* body : {R"({"type":"status","x":1e400})", R"({"type":"status","x":[-1e99999,{"y":1e400}]})",
                             R"({"type":"status","x":1.1111111111111111111e-331})"}) {
        auto request = decode(body);
        ASSERT_TRUE(request) << body << ": " << request.error().text;
        EXPECT_EQ(request->Type, "status");
    }
    EXPECT_FALSE(decode(R"({"progress":1e400})"));
}

std::string nested(unsigned levels, const std::string& inside = "0") {
    std::string text;
    for (unsigned i = 0; i < levels; ++i) text += i % 2 ? "[" : "{\"a\":";
    text += inside;
    for (unsigned i = levels; i-- > 0;) text += i % 2 ? "]" : "}";
    return text;
}

TEST(JsonReading, NestingIsLimited) {
    ASSERT_EQ(json::maxNesting, 64u);
    // Within the limit, also in an ignored member, whatever the kind of level.
    for (std::string text : {nested(64), std::string(64, '[') + std::string(64, ']'),
                             R"({"type":"status","x":)" + nested(63) + "}"}) {
        json::Document document;
        EXPECT_TRUE(json::parseInPlace(text, document)) << text;
    }
    auto request = decode(R"({"type":"status","x":)" + std::string(63, '[') + std::string(63, ']') + "}");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Type, "status");
    // One level more fails at the byte that opens it, in the same words for
    // every kind, and so does nesting far beyond any stack.
    struct Case {
        std::string text;
        std::size_t at;
    } cases[] = {
        {nested(65), 6 * 32},
        {std::string(65, '[') + std::string(65, ']'), 64},
        {std::string(65, '{'), 0},
        {"{\"type\":\"status\",\"x\":" + std::string(64, '[') + std::string(64, ']') + "}", 21 + 63},
        {std::string(131641, '['), 64},
        {std::string(300000, '[') + std::string(300000, ']'), 64},
    };
    for (auto& c : cases) {
        json::Document document;
        auto status = json::parseInPlace(c.text, document);
        ASSERT_FALSE(status) << c.text.substr(0, 80);
        EXPECT_TRUE(status.error().is(ErrorKind::InvalidInput));
        EXPECT_TRUE(document.IsNull());
        if (c.at) {
            EXPECT_EQ(status.error().text, "json: nested deeper than 64 levels (at byte " + std::to_string(c.at) + ")");
        }
    }
}

TEST(JsonReading, ValuesAreLimited) {
    ASSERT_EQ(json::maxValues, 1048576u);
    // Member names count as values, and so do arrays and objects themselves.
    auto wideArray = [](std::size_t items) {
        std::string text = "[";
        for (std::size_t i = 0; i < items; ++i) text += i ? ",0" : "0";
        return text + "]";
    };
    auto wideObject = [](std::size_t members) {
        std::string text = "{";
        for (std::size_t i = 0; i < members; ++i) text += i ? ",\"\":\"\"" : "\"\":\"\"";
        return text + "}";
    };
    struct Case {
        std::string text;
        std::size_t limit;
        bool reads;
    } cases[] = {
        {wideArray(json::maxValues - 1), json::maxValues, true},
        {wideArray(json::maxValues), json::maxValues, false},
        {wideObject((json::maxValues - 1) / 2), json::maxValues, true},
        {wideObject(json::maxValues / 2), json::maxValues, false},
        {"[[],{},null,true,1.5,\"a\"]", 7, true},
        {"[[],{},null,true,1.5,\"a\"]", 6, false},
        {"{\"a\":[1]}", 4, true},
        {"{\"a\":[1]}", 3, false},
        {"0", 0, false},
        {wideArray(json::maxValues), json::noValueLimit, true},
    };
    for (auto& c : cases) {
        json::Document document;
        auto status = json::parseInPlace(c.text, document, c.limit);
        ASSERT_EQ(bool(status), c.reads) << c.text.substr(0, 80) << " " << c.limit;
        if (c.reads) continue;
        EXPECT_TRUE(document.IsNull());
        EXPECT_TRUE(status.error().text.starts_with("json: more than " + std::to_string(c.limit) + " values (at byte "))
            << status.error().text;
    }
    // Requests are read under the limit unless told otherwise.
    auto over = wideArray(json::maxValues);
    json::Document document;
    auto status = json::parseInPlace(over, document);
    ASSERT_FALSE(status);
    EXPECT_EQ(status.error().text, "json: more than 1048576 values (at byte " + std::to_string(over.size() - 2) + ")");
    auto request = decode(R"({"type":"status","audio":)" + wideArray(json::maxValues - 5) + "}");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->Audio.size(), json::maxValues - 5);
    EXPECT_FALSE(decode(R"({"type":"status","audio":)" + wideArray(json::maxValues - 4) + "}"));
}

TEST(JsonReading, NumbersTooBigForTheReaderCountAsValuesToo) {
    // Each read aside from the reader's text, up to the last one within the
    // limit, and no further. Each item takes 6 bytes, the first at byte 1.
    auto bigNumbers = [](std::size_t items) {
        std::string text = "[";
        for (std::size_t i = 0; i < items; ++i) text += i ? ",1e300" : "1e300";
        return text + ",2e300]";
    };
    struct Case {
        std::size_t numbers;
        std::size_t limit;
    } cases[] = {{2, 4}, {2, 3}, {3, 2}, {json::maxValues - 2, json::maxValues}, {json::maxValues - 1, json::maxValues},
                 {json::maxValues, json::maxValues}};
    for (const auto& c : cases) {
        std::string text = bigNumbers(c.numbers);
        json::Document document;
        auto status = json::parseInPlace(text, document, c.limit);
        if (c.numbers + 2 <= c.limit) {
            ASSERT_TRUE(status) << status.error().text;
            ASSERT_EQ(document.Size(), c.numbers + 1);
            EXPECT_EQ(document[0].GetDouble(), 1e300);
            EXPECT_EQ(document[static_cast<rapidjson::SizeType>(c.numbers)].GetDouble(), 2e300);
            continue;
        }
        // Refused at the value past the limit: the array and limit - 1 numbers before it.
        ASSERT_FALSE(status) << c.numbers;
        EXPECT_EQ(status.error().text, "json: more than " + std::to_string(c.limit) + " values (at byte " +
                                           std::to_string(1 + 6 * (c.limit - 1)) + ")");
    }
}

TEST(JsonReading, ATextFieldIsDecodedOnlyToOneBytePastTheLongestSiteText) {
    // Decoding only lengthens a text, so one longer than the longest site
    // text is refused the same for its first bytes alone; read whole, 33 MB of
    // invalid bytes would take 100 MB.
    ASSERT_EQ(maxTranscriptBytes, 24000u);
    auto replaced = [](std::size_t count) {
        std::string text;
        for (std::size_t i = 0; i < count; ++i) text += "\xEF\xBF\xBD";
        return text;
    };
    struct Case {
        std::string text;
        std::string decoded;
    } cases[] = {
        {std::string(24000, '\xFF'), replaced(24000)},
        {std::string(24001, 'a'), std::string(24001, 'a')},
        {std::string(100000, 'a'), std::string(24001, 'a')},
        {std::string(100000, '\xFF'), replaced(24001)},
        // A character cut at the limit is a bad sequence like any other.
        {std::string(24000, 'a') + "\xE2\x80\x99", std::string(24000, 'a') + replaced(1)},
    };
    for (const auto& c : cases) {
        auto request = decode(R"({"type":")" + c.text + R"(","model":")" + c.text + R"(","site":")" + c.text + "\"}");
        ASSERT_TRUE(request) << request.error().text;
        EXPECT_EQ(request->Type, c.decoded);
        EXPECT_EQ(request->Model, c.decoded);
        EXPECT_EQ(request->Site, c.decoded);
    }
}

TEST(JsonReading, EveryTextTheHostReadsNestsWithinTheLimit) {
    // The deepest the recogniser writes: a token's offsets, six levels in.
    std::string result = R"({"systeminfo":"","model":{"audio":{"ctx":1500}},"params":{"dtw":{"preset":"x"}},)"
                         R"("transcription":[{"offsets":{"from":0,"to":1},"tokens":[{"text":" a",)"
                         R"("timestamps":{"from":"","to":""},"offsets":{"from":0,"to":1},"p":1,"t_dtw":1}]}]})";
    json::Document document;
    ASSERT_TRUE(json::parseInPlace(result, document));
    // Requests and cache entries nest two levels.
    std::string cache = R"([{"Text":"a","Start":0,"End":1,"Confidence":1}])";
    ASSERT_TRUE(json::parseInPlace(cache, document));
    ASSERT_TRUE(decode(R"({"type":"compare","audio":[1,2]})"));
}

TEST(JsonReading, EveryFailureLeavesTheDocumentNull) {
    const std::string texts[] = {
        std::string("{\"a\":1}\0 ", 9),  // the reader stops at the NUL; the rest is not read
        std::string("[1]\0", 4),
        "{\"a\":1} x",
        "[1,",
        "",
    };
    for (const auto& text : texts) {
        std::string buffer = text;
        json::Document document;
        document.SetObject();
        EXPECT_FALSE(json::parseInPlace(buffer, document)) << text;
        EXPECT_TRUE(document.IsNull()) << text;
    }
}

TEST(JsonReading, ControlCharactersInStringsAreTakenAsTheyStandWhereAllowed) {
    using namespace std::string_literals;
    struct Case {
        std::string text;
        std::string value;  // the first string of the text
    } cases[] = {
        {"\"a\x01" "b\""s, "a\x01" "b"s},
        {"\"\n\t\x1f\""s, "\n\t\x1f"s},
        {"\"a\0b\""s, "a\0b"s},
        // An escaped backslash or quote before it, and escapes after it.
        {"[\"\\\\\x02\\\"\x03\\u0041\"]"s, "\\\x02\"\x03" "A"s},
        {"{\"k\x04\":\"v\x05\"}"s, "k\x04"s},
        // A long string, as a recording's text would be, around it.
        {"\"" + std::string(5000, 'x') + "\x06" + std::string(5000, 'y') + "\"",
         std::string(5000, 'x') + "\x06" + std::string(5000, 'y')},
    };
    for (const auto& c : cases) {
        std::string strict = c.text, lenient = c.text;
        json::Document document;
        EXPECT_FALSE(json::parseInPlace(strict, document)) << c.text;
        ASSERT_TRUE(json::parseInPlaceAllowingControlCharacters(lenient, document)) << c.text;
        const json::Value* value = &document;
        if (value->IsArray()) value = &(*value)[0];
        std::string text;
        if (value->IsObject())
            text.assign(value->MemberBegin()->name.GetString(), value->MemberBegin()->name.GetStringLength());
        else
            ASSERT_TRUE(json::decodeText(*value, text));
        EXPECT_EQ(text, c.value) << c.text;
    }
    // Outside strings a control character is no white space, and stays wrong.
    for (std::string text : {"[1,\x01" "2]"s, "\x0b[]"s, "[\"a\"\x00]"s, "\"\\\x01\""s}) {
        json::Document document;
        EXPECT_FALSE(json::parseInPlaceAllowingControlCharacters(text, document)) << text;
        EXPECT_TRUE(document.IsNull());
    }
    // White space stays white space.
    std::string spaced = "\t[\r\n1 ]\n";
    json::Document document;
    EXPECT_TRUE(json::parseInPlaceAllowingControlCharacters(spaced, document));
}

#if !defined(_WIN32)
TEST(JsonReading, RunningOutOfMemoryIsAFailureThatPutsTheSkippedStringsBack) {
#if defined(MURMELO_SANITIZED)
    GTEST_SKIP() << "a sanitizer needs more address space than the limit leaves";
#else
    // A long plain string, skipped by the reader, then some 16 million values,
    // whose 256 MiB on the reader's stack an address space limit refuses,
    // read without a limit on values, as the recogniser's result is.
    std::string text = "[\"" + std::string(5000, 'A') + "\"";
    text.reserve(text.size() + (std::size_t{32} << 20) + 2);
    while (text.size() < (std::size_t{32} << 20)) text += ",0";
    text += "]";
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit limit{};
        getrlimit(RLIMIT_AS, &limit);
        std::ifstream status("/proc/self/status");
        std::string line;
        std::size_t used = 0;
        while (std::getline(status, line))
            if (line.starts_with("VmSize:")) used = std::stoul(line.substr(7)) * 1024;
        limit.rlim_cur = used + (std::size_t{128} << 20);
        if (used == 0 || setrlimit(RLIMIT_AS, &limit) != 0) _exit(2);
        json::Document document;
        auto parsed = json::parseInPlace(text, document, json::noValueLimit);
        // 3: it read; 4: the wrong failure; 5: a document left behind;
        // 6: the skipped string's first character not put back.
        if (parsed) _exit(3);
        if (parsed.error().text != "json: out of memory" || parsed.error().is(ErrorKind::InvalidInput)) _exit(4);
        if (!document.IsNull()) _exit(5);
        _exit(text[2] == 'A' ? 0 : 6);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
#endif
}
#endif

TEST(JsonReading, MalformedNumbersStayMalformed) {
    for (const char* text : {"01e999", "-", "1.e999", "1e", "[1e999 1]", "{1e999:1}", "1e999x", "--1e999", "1e+-999"}) {
        std::string buffer = text;
        json::Document document;
        EXPECT_FALSE(json::parseInPlace(buffer, document)) << text;
    }
}

TEST(JsonReading, DoublesReadBackExactly) {
    for (const char* text : {"0.1", "1.23", "5e-324", "1.7976931348623157e308", "0.30000000000000004"}) {
        std::string buffer = text;
        json::Document document;
        ASSERT_TRUE(json::parseInPlace(buffer, document));
        double value = 0;
        ASSERT_TRUE(json::decodeDouble(document, value));
        EXPECT_EQ(value, std::strtod(text, nullptr)) << text;
    }
}

TEST(JsonWriting, TableOfEncodings) {
    struct Case {
        json::Node node;
        std::string text;
    } cases[] = {
        {nullptr, "null"},
        {true, "true"},
        {std::int64_t{-42}, "-42"},
        {2.0, "2"},
        {0.5, "0.5"},
        {12.34, "12.34"},
        {-0.0, "-0"},
        {1.23, "1.23"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e-6, "0.000001"},
        {1e-7, "1e-7"},
        {1.5e-7, "1.5e-7"},
        {1e20, "100000000000000000000"},
        {1e21, "1e+21"},
        {-1.25e22, "-1.25e+22"},
        {5e-324, "5e-324"},
        {1.7976931348623157e308, "1.7976931348623157e+308"},
        {"plain", "\"plain\""},
        {"<b>&</b>", "\"\\u003cb\\u003e\\u0026\\u003c/b\\u003e\""},
        {"quote\" back\\ slash", "\"quote\\\" back\\\\ slash\""},
        {"\n\r\t\b\f\x01\x1f\x7f", "\"\\n\\r\\t\\b\\f\\u0001\\u001f\x7f\""},
        {"line\xE2\x80\xA8para\xE2\x80\xA9", "\"line\\u2028para\\u2029\""},
        {"caf\xC3\xA9 \xF0\x9F\x8E\xA4", "\"caf\xC3\xA9 \xF0\x9F\x8E\xA4\""},
        {"bad\xFF\xC3(", "\"bad\\ufffd\\ufffd(\""},
        {json::Array{}, "[]"},
        {json::Array{1, "a", nullptr}, "[1,\"a\",null]"},
        {json::Map{{"type", "progress"}, {"percent", 37}}, R"({"percent":37,"type":"progress"})"},
        {json::Map{{"type", "progress"}, {"phase", "processing"}}, R"({"phase":"processing","type":"progress"})"},
        {json::Record{{{"first", 1}, {"last", 2}, {"site", ""}}}, R"({"first":1,"last":2,"site":""})"},
        {json::Map{{"b", json::Map{}}, {"a", json::Array{}}}, R"({"a":[],"b":{}})"},
    };
    for (const auto& c : cases) EXPECT_EQ(encoded(c.node), c.text);
}

TEST(JsonWriting, NonFiniteNumbersFailTheEncoding) {
    for (double value : {std::nan(""), std::numeric_limits<double>::infinity(),
                         -std::numeric_limits<double>::infinity()}) {
        EXPECT_FALSE(json::encode(json::Array{1, value}));
    }
}

TEST(JsonWriting, DoublesRoundTripThroughTheReader) {
    std::uint64_t state = 88172645463325252ull;
    for (int i = 0; i < 20000; ++i) {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        double value;
        std::memcpy(&value, &state, sizeof value);
        if (!std::isfinite(value)) continue;
        auto text = json::encode(value);
        ASSERT_TRUE(text);
        json::Document document;
        ASSERT_TRUE(json::parseInPlace(*text, document)) << *text;
        ASSERT_EQ(document.GetDouble(), value) << *text;
    }
}

}  // namespace
}  // namespace murmelo
