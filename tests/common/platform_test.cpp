#include "common/platform.h"

#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cmath>
#include <filesystem>

#include "support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

struct IntCase {
  std::u16string text;
  int32_t value;
};

TEST(WideToInt, FollowsTheRuntimeRules) {
  const IntCase cases[] = {
      {u"42", 42},          {u"  -17xyz", -17}, {u"+8", 8},          {u"abc", 0},
      {u"", 0},             {u"4x", 4},         {u"\t\n 12", 12},    {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN}, {u"2147483647", INT_MAX}, {u"-2147483648", INT_MIN}, {u"1.9", 1},
      {u"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToInt(c.text.c_str()), c.value) << Utf16ToUtf8(c.text);
}

TEST(WideToDouble, UsesThePointWhateverTheLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; fine either way
  EXPECT_DOUBLE_EQ(WideToDouble(u"0.5"), 0.5);
  EXPECT_DOUBLE_EQ(WideToDouble(u" -1.25e2 rest"), -125.0);
  EXPECT_DOUBLE_EQ(WideToDouble(u"nothing"), 0.0);
  EXPECT_DOUBLE_EQ(WideToDouble(u"3,5"), 3.0);
  EXPECT_TRUE(std::isinf(WideToDouble(u"1e999")));
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST(Utf8Utf16, RoundTripsNamesWithSurrogatePairs) {
  const std::string name = "caf\xC3\xA9-\xF0\x9F\x98\x80.jpg";
  const std::u16string wide = Utf8ToUtf16(name);
  EXPECT_EQ(wide, u"caf\u00E9-\U0001F600.jpg");
  EXPECT_EQ(Utf16ToUtf8(wide), name);
  EXPECT_EQ(Utf8ToUtf16("\xFF" "a"), u"\uFFFDa");
}

TEST(FormatWide, NeverWritesPastTheBuffer) {
  char16_t buffer[8];
  buffer[7] = u'#';
  FormatWide(buffer, 7, "%s-%d", "abcdef", 12);
  EXPECT_EQ(std::u16string(buffer), u"abcdef");
  EXPECT_EQ(buffer[7], u'#');
  // A surrogate pair is never split by the cut.
  FormatWide(buffer, 3, "a%s", "\xF0\x9F\x98\x80");
  EXPECT_EQ(std::u16string(buffer), u"a");
}

TEST(Utf16TextFile, WritesBomOnlyOnCreation) {
  TempDir dir;
  const std::u16string name = Utf8ToUtf16((dir / "log.res").string());
  {
    Utf16TextFile file;
    ASSERT_TRUE(file.Open(name.c_str(), false));
    file.Write(u"A\u00E9\n");
  }
  {
    Utf16TextFile file;
    ASSERT_TRUE(file.Open(name.c_str(), true));
    file.WriteUtf8("B");
  }
  EXPECT_EQ(ReadFileBytes(dir / "log.res"), std::string("\xFF\xFE" "A\0\xE9\0\n\0B\0", 10));
}

TEST(AtomicFile, ReplacesOnlyOnCommit) {
  TempDir dir;
  const auto target = dir / "out.jpg";
  testing_support::WriteFileBytes(target, "original");
  {
    AtomicFile file;
    ASSERT_TRUE(file.Create(target.string()));
    std::fputs("partial", file.Stream());
    // destroyed without Commit: the original stays, no temporary is left
  }
  EXPECT_EQ(ReadFileBytes(target), "original");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  AtomicFile file;
  ASSERT_TRUE(file.Create(target.string()));
  std::fputs("new", file.Stream());
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, FailsInAMissingFolder) {
  AtomicFile file;
  EXPECT_FALSE(file.Create(std::string("/nonexistent-folder-quilmo/x.jpg")));
}

}  // namespace
