/*
 * Tests the INI reader and writer. It checks that the typed getters parse values the way the C
 * runtime conversions do, saturating or falling back to the caller's default. It checks that
 * string getters cut long values or refuse ones that do not fit, and that the Format functions
 * write printf-style text whatever the process locale. It checks that CIniFileWriter rewrites the
 * file on each Set, or only on Commit in OnCommit mode. The TypedAccess fixture writes a one-key
 * file into a fresh temporary folder, and each test reads it back through a reader built from the
 * file's name.
 */
#include "params/ini_reader_writer.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "common/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Each test gets its own temporary folder, so files written by one test never reach another.
class TypedAccess : public ::testing::Test {
 protected:
  // A file with one key `v` in section `S` holding `value` (UTF-8).
  void WriteValue(const std::string& value) { WriteFileBytes(path_, "[S]\nv=" + value + "\n"); }
  // The reader and writer take UTF-16 names, so the UTF-8 path is converted for every call.
  std::u16string Name() const { return Utf8ToUtf16(path_.string()); }

  TempDir dir_;
  // Built from dir_, which is declared first and so is constructed before this member is
  // initialized.
  std::filesystem::path path_ = dir_ / "p.ini";
};

// One GetInt case: the text written as the value of `v` and the result expected with a default of
// -77.
struct IntCase {
  const char* text;
  int32_t expected;
};

class GetIntTest : public TypedAccess, public ::testing::WithParamInterface<IntCase> {};

// A default of -77 tells an empty value, which gives the default, apart from unparsable text such
// as "abc", which gives 0.
TEST_P(GetIntTest, ReadsLikeTheCRuntime) {
  WriteValue(GetParam().text);
  EXPECT_EQ(CIniFileReader(Name().c_str()).GetInt(u"S", u"v", -77), GetParam().expected) << GetParam().text;
}

// Traces: "4.7" stops at '.', giving 4. "2147483648" and longer digit runs saturate to 2147483647,
// and large negatives saturate to -2147483648. "0x10" stops at 'x' after the leading 0, giving 0.
INSTANTIATE_TEST_SUITE_P(Values, GetIntTest,
                         ::testing::Values(IntCase{"42", 42}, IntCase{"  42", 42}, IntCase{"-3", -3}, IntCase{"+8", 8},
                                           IntCase{"4.7", 4}, IntCase{"12abc", 12}, IntCase{"abc", 0}, IntCase{"", -77},
                                           IntCase{"2147483647", 2147483647}, IntCase{"2147483648", 2147483647},
                                           IntCase{"99999999999999999999999", 2147483647},
                                           IntCase{"-2147483648", -2147483647 - 1},
                                           IntCase{"-99999999999999999999", -2147483647 - 1}, IntCase{"0x10", 0}));

// One GetFloat case: the value text and the float expected with a default of -7.5f.
struct FloatCase {
  const char* text;
  float expected;
};

class GetFloatTest : public TypedAccess, public ::testing::WithParamInterface<FloatCase> {};

// Results are compared exactly, so each expected float must be the nearest float to what the text
// denotes.
TEST_P(GetFloatTest, ReadsLikeTheCRuntime) {
  WriteValue(GetParam().text);
  const float value = CIniFileReader(Name().c_str()).GetFloat(u"S", u"v", -7.5f);
  EXPECT_EQ(value, GetParam().expected) << GetParam().text;
}

// Traces: "0,5" stops at the comma, giving 0. "1e39" and "-1e300" lie beyond the float range and
// give signed infinity, while "1e-50" underflows to 0. "1e+" and "3e-x" keep only the mantissa,
// since an exponent without digits is not taken. "12e3e4" stops at the second 'e', giving 12000.
INSTANTIATE_TEST_SUITE_P(
    Values, GetFloatTest,
    ::testing::Values(FloatCase{"1e3", 1000.0f}, FloatCase{".5", 0.5f}, FloatCase{"0,5", 0.0f},
                      FloatCase{"  -0.25x", -0.25f}, FloatCase{"abc", 0.0f}, FloatCase{"", -7.5f},
                      FloatCase{"0.1", 0.1f}, FloatCase{"1e39", std::numeric_limits<float>::infinity()},
                      FloatCase{"-1e300", -std::numeric_limits<float>::infinity()},
                      FloatCase{"1e999", std::numeric_limits<float>::infinity()}, FloatCase{"1e-50", 0.0f},
                      // Decimal digits, one '.', an exponent with at least one digit; nothing else.
                      FloatCase{"inf", 0.0f}, FloatCase{"-INF", 0.0f}, FloatCase{"infinity", 0.0f},
                      FloatCase{"nan", 0.0f}, FloatCase{"nan(0x1)", 0.0f}, FloatCase{"0x96", 0.0f},
                      FloatCase{"0x0.8p0", 0.0f}, FloatCase{"-0x1p4", 0.0f}, FloatCase{"5.", 5.0f},
                      FloatCase{"-.5", -0.5f}, FloatCase{"+2.5", 2.5f}, FloatCase{".", 0.0f}, FloatCase{"-", 0.0f},
                      FloatCase{".e1", 0.0f}, FloatCase{"1.2.3", 1.2f}, FloatCase{"1E2", 100.0f},
                      FloatCase{"2.5e-1x", 0.25f}, FloatCase{"1e", 1.0f}, FloatCase{"1e+", 1.0f},
                      FloatCase{"3e-x", 3.0f}, FloatCase{"1d2", 1.0f}, FloatCase{"12e3e4", 12000.0f},
                      FloatCase{"\t 7", 7.0f}, FloatCase{"- 7", 0.0f}, FloatCase{"1 000", 1.0f}));

// The reader works on parsed content as well as on a file name. An empty value, a missing key and
// a missing section all give the caller's default.
TEST(IniFileReaderOnContent, ReadsTheEntriesItWasGiven) {
  const CIniFileReader reader(CIniFile::Parse("[S]\ni=42\nf=0.5\nt=text\nempty=\n"));
  EXPECT_EQ(reader.GetInt(u"S", u"i", 0), 42);
  EXPECT_EQ(reader.GetFloat(u"S", u"f", 0.0f), 0.5f);
  EXPECT_EQ(Utf16ToUtf8(reader.GetString(u"S", u"t", u"x").get()), "text");
  EXPECT_EQ(reader.GetInt(u"S", u"empty", 7), 7);
  EXPECT_EQ(reader.GetInt(u"S", u"missing", 8), 8);
  EXPECT_EQ(reader.GetInt(u"T", u"i", 9), 9);
}

// Tries locales whose decimal separator is a comma. When none can be set, setlocale has left the
// locale unchanged, so the early return needs no restore.
TEST_F(TypedAccess, GetFloatIgnoresTheProcessLocale) {
  const char* const candidates[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};
  // Copied into a std::string because the text returned by setlocale may be overwritten by the
  // next setlocale call.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  const char* active = nullptr;
  for (const char* name : candidates)
    if (std::setlocale(LC_ALL, name)) {
      active = name;
      break;
    }
  ASSERT_NE(active, nullptr) << "no locale with a decimal comma installed (scripts/setup.sh generates de_DE.UTF-8)";
  WriteValue("2.5");
  const float read = CIniFileReader(Name().c_str()).GetFloat(u"S", u"v", 0.0f);
  // Formatted while the comma locale is still active, so the check below shows that the dot is
  // kept.
  const std::u16string written = FormatIniFloat(0.25f);
  // Restored before the checks, so later tests run in the locale that was saved.
  std::setlocale(LC_ALL, saved.c_str());
  EXPECT_EQ(read, 2.5f);
  EXPECT_EQ(written, u"0.250000");
}

// The reader is built once and the file is rewritten for each case, so every call reads the
// current file.
TEST_F(TypedAccess, GetBoolKnowsOnlyTrueAndTrue) {
  const CIniFileReader reader(Name().c_str());
  for (const auto& [text, expected] : std::vector<std::pair<std::string, bool>>{
           {"True", true}, {"true", true}, {"TRUE", false}, {"1", false}, {"yes", false}}) {
    WriteValue(text);
    // The default passed is the opposite of the expected result, so a case that fell back to the
    // default would fail.
    EXPECT_EQ(reader.GetBool(u"S", u"v", !expected), expected) << text;
  }
  WriteValue("");
  EXPECT_TRUE(reader.GetBool(u"S", u"v", true));
  EXPECT_FALSE(reader.GetBool(u"S", u"missing", false));
}

// 300 units are cut to 254, and every unit from the cut up to kStringUnits must be zero.
TEST_F(TypedAccess, GetStringCutsAfter254Units) {
  WriteValue(std::string(300, 'x'));
  const auto text = CIniFileReader(Name().c_str()).GetString(u"S", u"v", u"dflt");
  EXPECT_EQ(WideLength(text.get()), 254u);
  for (size_t i = 254; i < CIniFileReader::kStringUnits; ++i) EXPECT_EQ(text[i], 0);
}

// An empty value and a file that cannot be found both give the default text.
TEST_F(TypedAccess, GetStringGivesTheDefaultForAnEmptyValue) {
  WriteValue("");
  EXPECT_EQ(std::u16string(CIniFileReader(Name().c_str()).GetString(u"S", u"v", u"dflt").get()), u"dflt");
  const auto missingFile = CIniFileReader(u"/nonexistent/p.ini").GetString(u"S", u"v", u"dflt");
  EXPECT_EQ(std::u16string(missingFile.get()), u"dflt");
}

// The buffer holds 8 units. "1234567" needs 7 units plus the terminator and fits. "12345678" needs
// 9, so the call returns false and the buffer gets the default, "none", which fits in 5.
TEST_F(TypedAccess, GetStringIntoABufferRefusesWhatDoesNotFit) {
  const CIniFileReader reader(Name().c_str());
  char16_t buffer[8];
  WriteValue("1234567");  // 7 units and the terminator fit
  EXPECT_TRUE(reader.GetString(u"S", u"v", u"none", buffer, std::size(buffer)));
  EXPECT_EQ(std::u16string(buffer), u"1234567");
  WriteValue("12345678");
  EXPECT_FALSE(reader.GetString(u"S", u"v", u"none", buffer, std::size(buffer)));
  EXPECT_EQ(std::u16string(buffer), u"none");
}

// Floats get six decimals as with "%f". 0.0000005f rounds down because the stored float is just
// below 5e-7, and the float maximum prints all 39 integer digits.
TEST(IniFormat, NumbersAsPrintfWritesThem) {
  EXPECT_EQ(FormatIniInt(1024), u"1024");
  EXPECT_EQ(FormatIniInt(-3), u"-3");
  EXPECT_EQ(FormatIniInt(-2147483647 - 1), u"-2147483648");
  EXPECT_EQ(FormatIniFloat(0.5f), u"0.500000");
  EXPECT_EQ(FormatIniFloat(72.0f), u"72.000000");
  EXPECT_EQ(FormatIniFloat(-0.25f), u"-0.250000");
  EXPECT_EQ(FormatIniFloat(0.1f), u"0.100000");
  EXPECT_EQ(FormatIniFloat(0.0000004f), u"0.000000");
  EXPECT_EQ(FormatIniFloat(0.0000005f), u"0.000000");  // the float lies just below 5e-7
  EXPECT_EQ(FormatIniFloat(2.5e-6f), u"0.000002");     // the float lies just below 2.5e-6
  EXPECT_EQ(FormatIniFloat(std::numeric_limits<float>::max()), u"340282346638528859811704183484516925440.000000");
  EXPECT_EQ(FormatIniFloat(std::numeric_limits<float>::infinity()), u"inf");
}

// Each expected text is printf's "%f" of the value widened to double, so FormatIniFloat must match
// it digit for digit, including for -0.0f and the smallest normal float.
TEST(IniFormat, FloatsAsPrintfInTheCLocale) {
  // The test process runs in the C locale, where printf's "%f" is the reference.
  for (float value : {0.0f, -0.0f, 1e-7f, 4.9999999e-7f, 5.0000001e-7f, 0.1f, 0.3f, 0.2f, 2.675f, 1.0000005f,
                      123456.789f, -98765.4321f, 16777217.0f, 1e20f, -3.4e38f, 1.17549435e-38f}) {
    char expected[80];
    std::snprintf(expected, sizeof expected, "%f", static_cast<double>(value));
    EXPECT_EQ(Utf16ToUtf8(FormatIniFloat(value)), expected) << value;
  }
}

// Values beyond the float range become infinity of the same sign, and NaN stays NaN.
TEST(IniFormat, SaturateToFloat) {
  EXPECT_EQ(SaturateToFloat(1e300), std::numeric_limits<float>::infinity());
  EXPECT_EQ(SaturateToFloat(-1e300), -std::numeric_limits<float>::infinity());
  EXPECT_EQ(SaturateToFloat(0.1), 0.1f);
  EXPECT_TRUE(std::isnan(SaturateToFloat(std::nan(""))));
}

// The constructor empties the file before any Set, and each Set rewrites the whole file. Each line
// is written with a leading blank and CRLF. Sections appear in the order first used, and within a
// section the newest key comes first: setting i, f, b gives b, f, i.
TEST_F(TypedAccess, WriterEmptiesTheFileAtOnceAndStoresEachSet) {
  WriteFileBytes(path_, "# old comment\n[X]\ny=1\n");
  CIniFileWriter writer(Name().c_str());
  EXPECT_EQ(ReadFileBytes(path_), "");
  EXPECT_TRUE(writer.SetInt(u"S", u"i", -3));
  EXPECT_TRUE(writer.SetFloat(u"S", u"f", 0.1f));
  EXPECT_TRUE(writer.SetBool(u"S", u"b", false));
  EXPECT_TRUE(writer.SetString(u"T", u"s", u"a b"));
  EXPECT_EQ(ReadFileBytes(path_), " [S]\r\n b=False\r\n f=0.100000\r\n i=-3\r\n [T]\r\n s=a b\r\n");
  EXPECT_TRUE(writer.Commit());
}

// The path goes below p.ini, which does not exist as a folder, so the file cannot be created and
// every Set returns false.
TEST_F(TypedAccess, WriterOnUncreatableFileFailsEverySet) {
  CIniFileWriter writer((Name() + u"/sub/p.ini").c_str());
  EXPECT_FALSE(writer.SetInt(u"S", u"i", 1));
  EXPECT_FALSE(writer.SetBool(u"S", u"b", true));
}

// In OnCommit mode the old file stays as it was through the Sets. Commit then replaces it whole,
// dropping section X, with b above a because b was set last.
TEST_F(TypedAccess, CommitModeTouchesTheFileOnlyOnCommit) {
  WriteFileBytes(path_, "[X]\ny=1\n");
  CIniFileWriter writer(Name().c_str(), CIniFileWriter::Mode::OnCommit);
  EXPECT_TRUE(writer.SetInt(u"S", u"a", 1));
  EXPECT_TRUE(writer.SetInt(u"S", u"b", 2));
  EXPECT_EQ(ReadFileBytes(path_), "[X]\ny=1\n");
  EXPECT_TRUE(writer.Commit());
  EXPECT_EQ(ReadFileBytes(path_), " [S]\r\n b=2\r\n a=1\r\n");
}

// A single reader sees both writes, so the file is read again on each Get.
TEST_F(TypedAccess, ReaderSeesEveryChange) {
  const CIniFileReader reader(Name().c_str());
  WriteValue("1");
  EXPECT_EQ(reader.GetInt(u"S", u"v", 0), 1);
  WriteValue("2");
  EXPECT_EQ(reader.GetInt(u"S", u"v", 0), 2);
}

}  // namespace
