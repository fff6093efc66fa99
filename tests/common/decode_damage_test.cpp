// Which libjpeg warnings mean a damaged picture: one list of message codes decides, both for the
// warnings that reach an error manager (by their code) and for those that libtiff hands on as text.
#include "common/decode_damage.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <string>
#include <vector>

namespace {

struct LibraryMessage {
  const char* name;
  int code;
};

// Every message of the library's own list (jerror.h expands it once more for each JMESSAGE given).
#define JMESSAGE(code, string) {#code, code},
const LibraryMessage kLibraryMessages[] = {
#include <jerror.h>
};
#undef JMESSAGE

struct WarningCase {
  bool damage;
  std::vector<int> parameters;  // sample values for the conversions of its text
};

// The intended class of every warning the library has.
const std::map<std::string, WarningCase> kWarnings = {
    {"JWRN_ADOBE_XFORM", {false, {7}}},  // decoded as YCbCr, every sample there
    {"JWRN_ARITH_BAD_CODE", {true, {}}},
    {"JWRN_BOGUS_PROGRESSION", {true, {2, 17}}},
    {"JWRN_EXTRANEOUS_DATA", {true, {43, 0xD9}}},
    {"JWRN_HIT_MARKER", {true, {}}},
    {"JWRN_HUFF_BAD_CODE", {true, {}}},
    {"JWRN_JFIF_MAJOR", {false, {2, 1}}},
    {"JWRN_JPEG_EOF", {true, {}}},
    {"JWRN_MUST_RESYNC", {true, {0xD5, 3}}},
    {"JWRN_NOT_SEQUENTIAL", {false, {}}},  // decoded as sequential, every sample there
    {"JWRN_TOO_MUCH_DATA", {false, {}}},   // the caller asked for rows past the end
    {"JWRN_BOGUS_ICC", {true, {}}},
};

// The library's own text of a message with these parameters.
std::string LibraryText(int code, const std::vector<int>& parameters) {
  jpeg_error_mgr manager;
  jpeg_std_error(&manager);
  jpeg_common_struct common{};
  common.err = &manager;
  manager.msg_code = code;
  for (size_t i = 0; i < parameters.size(); ++i) manager.msg_parm.i[i] = parameters[i];
  char text[JMSG_LENGTH_MAX];
  (*manager.format_message)(&common, text);
  return text;
}

TEST(DecodeDamage, EveryLibjpegWarningIsClassedAlikeByItsCodeAndByItsText) {
  size_t warnings = 0;
  for (const LibraryMessage& message : kLibraryMessages) {
    const std::string name = message.name;
    if (name.rfind("JWRN_", 0) != 0) continue;
    SCOPED_TRACE(name);
    ++warnings;
    const auto intended = kWarnings.find(name);
    ASSERT_NE(intended, kWarnings.end()) << "a warning this test does not class";
    const std::string text = LibraryText(message.code, intended->second.parameters);
    EXPECT_EQ(IsLibjpegDamageWarning(message.code), intended->second.damage);
    EXPECT_EQ(LibjpegMessageCode(text.c_str()), message.code) << text;
    EXPECT_EQ(IsLibjpegDamageText(text.c_str()), intended->second.damage) << text;
  }
  EXPECT_EQ(warnings, kWarnings.size());
}

// A text that no message of the library gives (more or less than one, another word) is no damage.
TEST(DecodeDamage, TextThatTheLibraryDoesNotGiveIsNoDamage) {
  for (const char* text : {"", "Premature end of JPEG file.", "premature end of JPEG file",
                           "Corrupt JPEG data: extraneous bytes before marker 0xd9", "Not a JPEG file: 12"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(IsLibjpegDamageText(text));
  }
  EXPECT_EQ(LibjpegMessageCode("Not a JPEG file: 12"), -1);
}

TEST(DecodeDamage, FormatMatchingFillsEachConversionWithSomething) {
  struct Case {
    const char* format;
    const char* text;
    bool fills;
  };
  const Case cases[] = {
      {"%u extraneous bytes before marker 0x%02x", "43 extraneous bytes before marker 0xd9", true},
      {"%u extraneous bytes before marker 0x%02x", " extraneous bytes before marker 0xd9", false},
      {"%u extraneous bytes before marker 0x%02x", "43 extraneous bytes before marker 0x", false},
      {"revision %d.%02d", "revision 2.01.5", true},  // the last conversion may take the rest
      {"x%dy%dz", "x1y2y3z", true},                   // a literal met again inside a filling
      {"x%dy%dz", "x1y2y3", false},
      {"100%% of %d", "100% of 5", true},
      {"100%% of %d", "100 of 5", false},
      {"no conversion", "no conversion", true},
      {"no conversion", "no conversion at all", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.format) + " / " + c.text);
    EXPECT_EQ(FillsMessageFormat(c.format, c.text), c.fills);
  }
}

}  // namespace
