#include "unicode_tables.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tavrel::unicode {
namespace {

struct PropertyCase {
    char32_t cp;
    bool white_space;
    bool alphabetic;
    bool numeric;
    bool grapheme_extend;
    bool printable;
};

TEST(UnicodeTables, Properties) {
    // cp, white_space, alphabetic, numeric, grapheme_extend, printable
    const PropertyCase cases[] = {
        {U'A', false, true, false, false, true},
        {U'z', false, true, false, false, true},
        {U'0', false, false, true, false, true},
        {U'9', false, false, true, false, true},
        {U'_', false, false, false, false, true},
        {U' ', true, false, false, false, true},
        {U'\t', true, false, false, false, false},
        {U'\n', true, false, false, false, false},
        {0x0000, false, false, false, false, false},
        {0x007F, false, false, false, false, false},  // DEL
        {0x0085, true, false, false, false, false},   // NEXT LINE, a control
        {0x00A0, true, false, false, false, false},   // NO-BREAK SPACE
        {0x00AD, false, false, false, false, false},  // SOFT HYPHEN (Cf)
        {0x00B2, false, false, true, false, true},    // SUPERSCRIPT TWO (No)
        {0x00DF, false, true, false, false, true},    // ß
        {0x00E9, false, true, false, false, true},    // é
        {0x0301, false, false, false, true, true},    // COMBINING ACUTE ACCENT
        {0x0378, false, false, false, false, false},  // unassigned
        {0x03A9, false, true, false, false, true},    // Ω
        {0x0660, false, false, true, false, true},    // ARABIC-INDIC DIGIT ZERO
        {0x1680, true, false, false, false, false},   // OGHAM SPACE MARK
        {0x200B, false, false, false, false, false},  // ZERO WIDTH SPACE (Cf)
        {0x200C, false, false, false, true, false},   // ZERO WIDTH NON-JOINER
        // Not Grapheme_Extend in this data (grapheme break class ZWJ instead);
        // it is escaped anyway, as a format character.
        {0x200D, false, false, false, false, false},  // ZERO WIDTH JOINER
        {0x2028, true, false, false, false, false},   // LINE SEPARATOR
        {0x2160, false, true, true, false, true},     // ROMAN NUMERAL ONE (Nl)
        {0x3000, true, false, false, false, false},   // IDEOGRAPHIC SPACE
        {0x4E2D, false, true, false, false, true},    // 中, inside a First/Last range
        {0xD800, false, false, false, false, false},  // surrogate
        {0xE000, false, false, false, false, false},  // private use
        {0xFFFD, false, false, false, false, true},
        {0x1F600, false, false, false, false, true},  // emoji
        {0x20000, false, true, false, false, true},   // CJK Extension B
        {0x10FFFF, false, false, false, false, false},
        {0x110000, false, false, false, false, false},  // beyond Unicode
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.cp));
        EXPECT_EQ(is_white_space(c.cp), c.white_space);
        EXPECT_EQ(is_alphabetic(c.cp), c.alphabetic);
        EXPECT_EQ(is_numeric(c.cp), c.numeric);
        EXPECT_EQ(is_alphanumeric(c.cp), c.alphabetic || c.numeric);
        EXPECT_EQ(is_grapheme_extend(c.cp), c.grapheme_extend);
        EXPECT_EQ(is_printable(c.cp), c.printable);
    }
}

TEST(Utf8, DecodesOneToFourByteSequences) {
    const struct {
        std::string_view bytes;
        char32_t cp;
    } cases[] = {
        {"A", U'A'},
        {"\x7F", 0x7F},
        {"\xC2\x80", 0x80},
        {"\xC3\xA9", 0xE9},
        {"\xDF\xBF", 0x7FF},
        {"\xE0\xA0\x80", 0x800},
        {"\xE3\x80\x80", 0x3000},
        {"\xEF\xBF\xBF", 0xFFFF},
        {"\xF0\x90\x80\x80", 0x10000},
        {"\xF0\x9F\x98\x80", 0x1F600},
        {"\xF4\x8F\xBF\xBF", 0x10FFFF},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "U+" << std::hex << static_cast<unsigned>(c.cp));
        // Trailing text must not be consumed.
        const std::string text = "x" + std::string(c.bytes) + "y";
        const Utf8Char got = decode_utf8(text, 1);
        EXPECT_EQ(got.cp, c.cp);
        EXPECT_EQ(got.len, c.bytes.size());
        std::string encoded;
        append_utf8(encoded, c.cp);
        EXPECT_EQ(encoded, c.bytes);
    }
}

TEST(Utf8, MalformedBytesGiveReplacementOfLengthOne) {
    const std::string_view cases[] = {
        "\x80",              // stray continuation byte
        "\xE2\x82",          // truncated at the end of the text
        "\xF0\x9F\x98",      // truncated at the end of the text
        "\xE2\x82" "A",      // truncated by an ASCII byte
        "\xC0\x80",          // overlong NUL
        "\xE0\x80\x80",      // overlong
        "\xED\xA0\x80",      // surrogate U+D800
        "\xF4\x90\x80\x80",  // U+110000
        "\xF8\x88\x80\x80\x80",
        "\xFF",
    };
    for (const auto bytes : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(bytes)));
        // A view without the rest of the buffer lets sanitizers catch an over-read.
        const std::string owned(bytes);
        const Utf8Char got = decode_utf8(owned, 0);
        EXPECT_EQ(got.cp, kReplacementCharacter);
        EXPECT_EQ(got.len, 1u);
    }
    EXPECT_EQ(decode_utf8("ab", 2).cp, kReplacementCharacter);
}

TEST(Utf8, EveryScalarValueRoundTrips) {
    std::string buf;
    for (char32_t cp = 0; cp <= 0x10FFFF; ++cp) {
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        buf.clear();
        append_utf8(buf, cp);
        const Utf8Char got = decode_utf8(buf, 0);
        if (got.cp != cp || got.len != buf.size()) {
            FAIL() << "U+" << std::hex << static_cast<unsigned>(cp);
        }
    }
}

TEST(Utf8, UnencodableValuesAppendReplacement) {
    for (const char32_t cp : {char32_t{0xD800}, char32_t{0xDFFF}, char32_t{0x110000}}) {
        std::string out;
        append_utf8(out, cp);
        EXPECT_EQ(out, "\xEF\xBF\xBD");
    }
}

}  // namespace
}  // namespace tavrel::unicode
