/*
 * Checks how the text conversion helpers handle UTF-8 and UTF-16, including where they lose data.
 * A parameterised table runs UTF-8 to UTF-16 decoding over well-formed, invalid and cut-short
 * input. Plain tests cover the reverse encoding and the fixed-size buffer versions, with how each
 * truncates and terminates.
 */
#include "common/text_conv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct Utf8Case {
  const char* name;
  std::string utf8;
  std::u16string wide;
};

class Utf8ToWideTest : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(Utf8ToWideTest, DecodesByTheProgramsRules) {
  // Starting from non-empty text shows that the conversion replaces the output rather than
  // appending to it.
  std::u16string out = u"stale";
  Utf8ToWString(out, GetParam().utf8.c_str());
  EXPECT_EQ(out, GetParam().wide);
}

// In continuation_not_examined, the lead 0xC3 takes 'A' (0x41) as its second byte without checking
// it: (0x03 << 6) | (0x41 & 0x3F) = 0xC1. A whole four-byte sequence gives one '?' and is
// consumed, so 'b' comes right after it.
INSTANTIATE_TEST_SUITE_P(Cases, Utf8ToWideTest,
                         ::testing::Values(Utf8Case{"empty", "", u""}, Utf8Case{"ascii", "photo.jpg", u"photo.jpg"},
                                           Utf8Case{"two_byte", "\xC3\xA9", u"\u00E9"},
                                           Utf8Case{"three_byte", "\xE2\x82\xAC", u"\u20AC"},
                                           Utf8Case{"four_byte_is_one_question_mark",
                                                    "a\xF0\x9F\x98\x80"
                                                    "b",
                                                    u"a?b"},
                                           Utf8Case{"lone_continuation",
                                                    "\x80"
                                                    "A",
                                                    u"?A"},
                                           Utf8Case{"invalid_lead",
                                                    "\xFF"
                                                    "A",
                                                    u"?A"},
                                           Utf8Case{"continuation_not_examined",
                                                    "\xC3"
                                                    "A",
                                                    u"\u00C1"},
                                           Utf8Case{"cut_by_terminator", "ab\xC3", u"ab"},
                                           Utf8Case{"three_byte_cut", "ab\xE2\x82", u"ab"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(WideToUtf8, EncodesUnitsOneByOne) {
  std::string out;
  WStringToUtf8(out, u"\u00E9\u20AC");
  EXPECT_EQ(out, "\xC3\xA9\xE2\x82\xAC");
  // A surrogate pair is not joined: two three-byte sequences.
  WStringToUtf8(out, u"\U0001F600");
  // U+1F600 is the units D83D and DE00, each encoded on its own; D83D gives ED A0 BD.
  EXPECT_EQ(out, "\xED\xA0\xBD\xED\xB8\x80");
}

TEST(Utf8ToWideBuffer, KeepsCapacityMinusOne) {
  const std::string name(1500, 'a');
  char16_t buffer[1024];
  Utf8ToWideBuffer(buffer, 1024, name.c_str());
  // The capacity counts the terminator, so 1,023 of the 1,500 characters are kept.
  EXPECT_EQ(std::u16string(buffer), std::u16string(1023, u'a'));
  Utf8ToWideBuffer(buffer, 1024, "");
  EXPECT_EQ(buffer[0], 0);
}

TEST(WideToUtf8Buffer, CutsInsideASequenceAndZeroFills) {
  const std::u16string name(600, u'\u00E9');
  char buffer[1024];
  std::memset(buffer, 'x', sizeof buffer);
  WideToUtf8Buffer(buffer, 1024, name.c_str());
  EXPECT_EQ(std::strlen(buffer), 1023u);
  // Each é is two bytes and 1,023 is odd, so the last byte kept is 0xC3, the first half of the
  // 512th é.
  EXPECT_EQ(static_cast<unsigned char>(buffer[1022]), 0xC3);
  EXPECT_EQ(buffer[1023], 0);

  std::memset(buffer, 'x', sizeof buffer);
  WideToUtf8Buffer(buffer, 16, u"ab");
  EXPECT_STREQ(buffer, "ab");
  // The bytes after the terminator, up to the capacity of 16, are zeroed rather than left as the
  // 'x' filler.
  for (int i = 2; i < 16; ++i) EXPECT_EQ(buffer[i], 0);
}

}  // namespace
