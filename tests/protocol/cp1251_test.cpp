// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/cp1251.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <cerrno>
#include <optional>
#include <string>
#include <string_view>

namespace brevikon {
namespace {

// The C library's converter, the reference for our table.
class Iconv {
  public:
    // iconv_open takes the target encoding first and returns (iconv_t)-1 when it does not know the
    // pair, so a test checks ok() before it converts.
    Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
    ~Iconv() {
        if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
    }
    // A copy would close the same descriptor a second time.
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

    // Converts all of `in`; nothing when iconv refuses it.
    std::optional<std::string> operator()(std::string_view in) {
        // A call with null buffers puts the descriptor back in its initial state, so an input
        // refused earlier cannot affect this one.
        iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        std::string src(in);
        // 64 bytes are ample for the single characters converted here. A longer result would make
        // iconv fail and look like a refused input.
        char out[64];
        char* inPtr = src.data();
        std::size_t inLeft = src.size();
        char* outPtr = out;
        std::size_t outLeft = sizeof out;
        if (iconv(cd_, &inPtr, &inLeft, &outPtr, &outLeft) == static_cast<std::size_t>(-1))
            return std::nullopt;
        // iconv has moved outPtr just past the last byte written, so a converted NUL is kept as
        // well.
        return std::string(out, outPtr);
    }

  private:
    iconv_t cd_;
};

// Written apart from the code under test, so that a mistake there is not repeated here. It does
// not reject surrogates; callers leave them out.
std::string EncodeUtf8(char32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+0440 gives D1 80: the top five bits go into the lead byte, the low six into the next.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives E2 82 AC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

TEST(Cp1251, DecodingAgreesWithIconvForEveryByte) {
    Iconv toUtf8("UTF-8", "CP1251");
    ASSERT_TRUE(toUtf8.ok());
    for (unsigned b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::optional<std::string> expected = toUtf8(byte);
        if (b == 0x98) {
            // The one unassigned code: iconv refuses it, we show U+FFFD.
            EXPECT_FALSE(expected.has_value());
            EXPECT_EQ(Cp1251ToUnicode(0x98), U'\uFFFD');
            EXPECT_EQ(Cp1251ToUtf8(byte), "\xEF\xBF\xBD");
            continue;
        }
        ASSERT_TRUE(expected.has_value()) << "byte " << b;
        EXPECT_EQ(Cp1251ToUtf8(byte), *expected) << "byte " << b;
        // This ties the code point to the UTF-8 form: both functions have to agree with iconv, not
        // just with each other.
        EXPECT_EQ(EncodeUtf8(Cp1251ToUnicode(static_cast<unsigned char>(b))), *expected)
            << "byte " << b;
    }
}

TEST(Cp1251, EncodingAgreesWithIconvForTheWholeBasicPlane) {
    Iconv toCp1251("CP1251", "UTF-8");
    ASSERT_TRUE(toCp1251.ok());
    for (char32_t cp = 0; cp < 0x10000; ++cp) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        const std::string utf8 = EncodeUtf8(cp);
        // What iconv cannot map to CP1251 is expected as a single '?'.
        const std::string expected = toCp1251(utf8).value_or("?");
        ASSERT_EQ(Utf8ToCp1251(utf8), expected) << "U+" << std::hex << static_cast<unsigned>(cp);
    }
    // Four-byte sequences also give one '?' a character; the cases include the first and the last
    // code point above the basic plane.
    for (char32_t cp : {U'\U0001F600', U'\U00010000', U'\U0010FFFF'})
        EXPECT_EQ(Utf8ToCp1251(EncodeUtf8(cp)), "?");
}

TEST(Cp1251, RoundTripOfEveryAssignedByte) {
    std::string all;
    for (unsigned b = 0; b < 256; ++b)
        if (b != 0x98) all += static_cast<char>(b);
    EXPECT_EQ(Utf8ToCp1251(Cp1251ToUtf8(all)), all);
}

// Every byte value between two letters: the ones that could steer a terminal
// or have no character as [XX], the rest as their character.
TEST(Cp1251, ShownLineOfEveryByte) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (int b = 0; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const bool bracketed = b < 0x20 || b == 0x7F || b == 0x98;
        // Byte 0x1B, for example, is shown as "[1B]", from its high and low four bits.
        const std::string middle = bracketed ? std::string{'[', kHex[b >> 4], kHex[b & 15], ']'}
                                             : Cp1251ToUtf8(byte);
        // The letters around the byte show that its neighbours are left alone.
        EXPECT_EQ(Cp1251ToShown("a" + byte + "b"), "a" + middle + "b") << "byte " << b;
    }
    EXPECT_EQ(Cp1251ToShown(""), "");
}

TEST(Cp1251, TypicalTexts) {
    EXPECT_EQ(Utf8ToCp1251("Привет"), "\xCF\xF0\xE8\xE2\xE5\xF2");
    EXPECT_EQ(Cp1251ToUtf8("\xCF\xF0\xE8\xE2\xE5\xF2"), "Привет");
    // The literal is split after \xB9 because a hex escape takes all the hex digits that follow,
    // and the '5' would become part of it.
    EXPECT_EQ(Utf8ToCp1251("Ёё №5 €"),
              "\xA8\xB8 \xB9"
              "5 \x88");
    EXPECT_EQ(Utf8ToCp1251("T=12:30*5"), "T=12:30*5");
    EXPECT_EQ(Utf8ToCp1251(""), "");
    // Nothing reaches the unassigned 0x98: neither U+0098 nor the replacement character.
    EXPECT_EQ(Utf8ToCp1251("\xC2\x98"), "?");
    EXPECT_EQ(Utf8ToCp1251("\xEF\xBF\xBD"), "?");
    // Six bytes of UTF-8 make two marks: one for each character, not for each byte.
    EXPECT_EQ(Utf8ToCp1251("日本"), "??");
}

TEST(Cp1251, MalformedUtf8BecomesQuestionMarks) {
    // A sequence cut short gives one '?' for the bytes that did fit, and the byte that broke it is
    // read afresh: "A", E2 82, "B" becomes "A?B". Where the second byte already rules the sequence
    // out, as in overlong forms and surrogates, the bytes each give their own '?'.
    const struct {
        std::string_view in, out;
    } cases[] = {
        {"\xFF", "?"},
        {"\x80", "?"},
        {"A\xE2\x82"
         "B",
         "A?B"},                       // truncated three-byte sequence
        {"\xD0", "?"},                 // truncated at the end
        {"\xC0\x80", "??"},            // overlong NUL
        {"\xE0\x80\xAF", "???"},       // overlong '/'
        {"\xED\xA0\x80", "???"},       // surrogate
        {"\xF4\x90\x80\x80", "????"},  // above U+10FFFF
        {"\xF0\x9F\x98", "?"},         // truncated four-byte sequence
        {"\xD0\x9F\xD0", "\xCF?"},
        {"\xD0\xD0\x9F", "?\xCF"},
    };
    for (const auto& c : cases) EXPECT_EQ(Utf8ToCp1251(c.in), c.out);
}

}  // namespace
}  // namespace brevikon
