/*
 * Tests EscapeFieldBreaks in its narrow and UTF-16 forms. CR, LF and tab become two-character
 * backslash escapes. Backslashes, other control bytes and text beyond ASCII pass through
 * unchanged.
 */
#include "common/field_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row's name becomes the test's suffix through the name generator of the instantiation, so it
// must be a valid, unique test name.
struct EscapeCase {
  const char* name;
  std::string text;
  std::string escaped;
};

class EscapeFieldBreaksTest : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeFieldBreaksTest, LineEndsAndTabsBecomeVisibleEscapes) {
  EXPECT_EQ(EscapeFieldBreaks(std::string_view(GetParam().text)), GetParam().escaped);
  // The UTF-16 form does the same, unit by unit.
  std::u16string wide(GetParam().text.begin(), GetParam().text.end());
  std::u16string expected(GetParam().escaped.begin(), GetParam().escaped.end());
  EXPECT_EQ(EscapeFieldBreaks(std::u16string_view(wide)), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, EscapeFieldBreaksTest,
    ::testing::Values(EscapeCase{"empty", "", ""}, EscapeCase{"plain", "photos/a b|c.jpg", "photos/a b|c.jpg"},
                      EscapeCase{"blank_lf_line", "\n", "\\n"}, EscapeCase{"blank_crlf_line", "\r", "\\r"},
                      EscapeCase{"crlf", "a\r\nb", "a\\r\\nb"}, EscapeCase{"tabs", "\ta\t\t", "\\ta\\t\\t"},
                      EscapeCase{"backslashes_stay", "C:\\in\\next.jpg", "C:\\in\\next.jpg"},
                      EscapeCase{"other_controls_stay", std::string("\x01\x0B\x0C", 3), std::string("\x01\x0B\x0C", 3)},
                      EscapeCase{"utf8_stays", "\xC3\xA9t\xC3\xA9\n", "\xC3\xA9t\xC3\xA9\\n"}),
    [](const auto& info) { return info.param.name; });

// U+00E9 and a real surrogate pair are kept, so the escaping reacts only to CR, LF and tab units.
TEST(EscapeFieldBreaks, WideTextBeyondAsciiIsKept) {
  EXPECT_EQ(EscapeFieldBreaks(std::u16string_view(u"\u00E9\t\U0001F600\r")), u"\u00E9\\t\U0001F600\\r");
}

}  // namespace
