// The pure steps of one pass: line ends, the '|' destination rule, the camera-data rule, the output
// names and the parameter file's name.
#include <gtest/gtest.h>

#include <string>

#include "common/platform.h"
#include "driver/pipeline.h"
#include "driver/run.h"
#include "engine/engine_api.h"

namespace {

// These shorthands let the case tables use plain char strings while the code under test works on
// UTF-16.
std::u16string U(const std::string& text) { return Utf8ToUtf16(text); }
std::string A(const std::u16string& text) { return Utf16ToUtf8(text); }

// Trailing '\r' and '\n' are removed, but a name is never emptied. "\n" stays as it is, "\r\n"
// keeps its '\r', and a newline inside the name is left alone.
TEST(TrimLineEndTest, RemovesLineEndsButKeepsOneCharacter) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {{"a.jpg\n", "a.jpg"}, {"a.jpg\r\n", "a.jpg"}, {"a.jpg\r\r\n", "a.jpg"}, {"\n", "\n"},
               {"\r\n", "\r"},       {"a.jpg", "a.jpg"},     {"a\n.jpg", "a\n.jpg"}};
  for (const auto& c : cases) {
    std::u16string name = U(c.in);
    TrimLineEnd(name);
    EXPECT_EQ(A(name), c.out) << c.in;
  }
}

// The name splits at its last '|' only when that bar is at index 5 or later. "abcde|x" splits at
// index 5, "abcd|x" does not, and the destination may come out empty.
TEST(SplitDestinationTest, BarCountsFromTheSixthCharacter) {
  const struct {
    const char* in;
    bool split;
    const char* name;
    const char* destination;
  } cases[] = {
      {"holiday/img.01.jpg|out.png", true, "holiday/img.01.jpg", "out.png"},
      {"abcde|x", true, "abcde", "x"},
      {"abcd|x", false, "abcd|x", ""},
      {"ab|c", false, "ab|c", ""},
      {"a|b|cdefgh|z.jpg", true, "a|b|cdefgh", "z.jpg"},  // the last '|' decides
      {"abcdef|", true, "abcdef", ""},
      {"abcdefgh|x|", true, "abcdefgh|x", ""},
      {"no bar here", false, "no bar here", ""},
  };
  for (const auto& c : cases) {
    std::u16string name = U(c.in);
    std::u16string destination;
    EXPECT_EQ(SplitDestination(name, &destination), c.split) << c.in;
    EXPECT_EQ(A(name), c.name) << c.in;
    EXPECT_EQ(A(destination), c.destination) << c.in;
  }
}

TEST(HasCameraExifDataTest, EachValueTheRuleLooksAt) {
  KoImage image;
  EngineInitImage(&image, KO_RGB, KO_PixelInterleaved);
  // A freshly initialised image carries no camera data, so the rule reports 0 before any field is
  // set.
  EXPECT_EQ(HasCameraExifData(&image), 0);

  struct Case {
    const char* what;
    void (*set)(ImageInfo&);
    int expected;
  };
  // Any one of nine fields counts once it holds a value, zero included. -32767.0 and NaN count as
  // unset, while shutterspeed, sharpness and saturation are never looked at.
  const Case cases[] = {
      {"aperture", [](ImageInfo& i) { i.aperture = 2.8f; }, 1},
      {"brightness", [](ImageInfo& i) { i.brightness = 0.0f; }, 1},
      {"contrast", [](ImageInfo& i) { i.contrast = 0; }, 1},
      {"exposuretime", [](ImageInfo& i) { i.exposuretime = 0.01f; }, 1},
      {"flash", [](ImageInfo& i) { i.flash = 16; }, 1},
      {"fnumber", [](ImageInfo& i) { i.fnumber = 4.0f; }, 1},
      {"isospeedrating", [](ImageInfo& i) { i.isospeedrating = 100; }, 1},
      {"lightsource", [](ImageInfo& i) { i.lightsource = 0; }, 1},
      {"orientation", [](ImageInfo& i) { i.orientation = 1; }, 1},
      {"shutterspeed is not looked at", [](ImageInfo& i) { i.shutterspeed = 5.0f; }, 0},
      {"sharpness is not looked at", [](ImageInfo& i) { i.sharpness = 0; }, 0},
      {"saturation is not looked at", [](ImageInfo& i) { i.saturation = 0; }, 0},
      {"-32767.0 counts as unset", [](ImageInfo& i) { i.aperture = -32767.0f; }, 0},
      {"-32766.0 is set", [](ImageInfo& i) { i.fnumber = -32766.0f; }, 1},
      {"NaN counts as unset", [](ImageInfo& i) { i.exposuretime = __builtin_nanf(""); }, 0},
  };
  for (const auto& c : cases) {
    // The info is reset on every pass, so only the one field a case sets differs from the unset
    // state.
    EngineResetImageInfo(&image.info);
    c.set(image.info);
    EXPECT_EQ(HasCameraExifData(&image), c.expected) << c.what;
  }
}

// The suffix replaces the extension after the last '.' of the file part. sameName drops the
// extension and adds no suffix. For ".hidden" the whole name is the extension, so only the suffix
// remains.
TEST(OutputNameTest, SuffixReplacesTheExtensionOfTheFilePartOnly) {
  const struct {
    const char* name;
    const char* suffix;
    bool sameName;
    const char* out;
  } cases[] = {
      {"a.jpg", "_quilmo", false, "a_quilmo"},
      {"a.jpg", "_quilmo", true, "a"},
      {"dir/img.01.jpg", "ZZ", false, "dir/img.01ZZ"},
      {"set.a/img", "_quilmo", false, "set.a/img_quilmo"},  // the folder's '.' is no extension
      {"set.a/img", "_quilmo", true, "set.a/img"},
      {"noext", "_q", false, "noext_q"},
      {".hidden", "_q", false, "_q"},
  };
  for (const auto& c : cases) EXPECT_EQ(A(SuffixedOutputName(U(c.name), U(c.suffix), c.sameName)), c.out) << c.name;
}

// The result is the base folder plus the file part up to its first '.', and any file part already
// in the base is replaced. The file part starts after the last '/', or after the last '\' when the
// name has no '/'.
TEST(OutputNameTest, BaseFolderTakesTheFilePartUpToItsFirstDot) {
  const struct {
    const char* base;
    const char* name;
    const char* out;
  } cases[] = {
      {"out/", "in/img.01.jpg", "out/img"},
      {"out/img", "b.tif", "out/b"},  // what an earlier image left is replaced
      {"/abs/out/", "photo", "/abs/out/photo"},
      {"out/", "c:\\in\\x.y.jpg", "out/x"},  // a name without '/' is split at its last '\'
      {"out/", "d.e/f\\g.jpg", "out/f\\g"},
  };
  for (const auto& c : cases) EXPECT_EQ(A(BaseFolderOutputName(U(c.base), U(c.name))), c.out) << c.name;
}

// The result is KoEnhance.ini in the program's folder, or the bare name when the program has no
// folder part. The folder ends at the last '/', and at the last '\' only when there is no '/'.
TEST(ParameterFileNameTest, BesideTheProgramUnlessGiven) {
  RunState state;
  const struct {
    const char* program;
    const char* out;
  } cases[] = {
      {"/opt/tools/quilmo", "/opt/tools/KoEnhance.ini"}, {"quilmo", "KoEnhance.ini"},
      {"./bin/quilmo", "./bin/KoEnhance.ini"},           {"C:\\tools\\enhance.exe", "C:\\tools\\KoEnhance.ini"},
      {"C:\\a/b\\x.exe", "C:\\a/KoEnhance.ini"},  // the last '/' wins over a later '\'
  };
  for (const auto& c : cases) EXPECT_EQ(A(ParameterFileName(state, U(c.program).c_str())), c.out) << c.program;

  // A 400-character folder comes back whole, so the name is not cut to a fixed buffer.
  const std::u16string longPath = u"/" + std::u16string(400, u'p') + u"/quilmo";
  EXPECT_EQ(ParameterFileName(state, longPath.c_str()), u"/" + std::u16string(400, u'p') + u"/KoEnhance.ini");

  // Once iniFileGiven is set, the given name is returned as is, and the program path plays no
  // part.
  state.iniFileGiven = true;
  WideCopy(state.iniFileFn, kNameCapacity, u"my.ini");
  EXPECT_EQ(A(ParameterFileName(state, u"/opt/quilmo")), "my.ini");
}

}  // namespace
