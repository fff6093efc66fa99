/*
 * Tests the parameter key table and how ParameterSet is read from and written to an INI file. It
 * checks the table's sections, write positions and field offsets, that defaults are written byte
 * for byte as a fixture, and that a failed write leaves neither a partial file nor a changed old
 * one. On reading, it checks that every key fills its own field, that missing or empty values give
 * the read defaults, that out-of-range values are clamped, and that unreadable files are refused
 * without changing the record or the file. The ParameterFile fixture writes bytes to params.ini in
 * a temporary folder, and ReadBytes reads them into a record that starts from its built-in
 * defaults.
 */
#include "params/parameter_keys.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "common/platform.h"
#include "params/ini_file.h"
#include "params/ordinary_user.h"
#include "params/parameter_set.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::FixturePath;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Converts a path to the UTF-16 name that the ParameterSet API takes.
std::u16string U16(const fs::path& path) { return Utf8ToUtf16(path.string()); }
// Renders OutputProfilePath as UTF-8 so that it can be compared with plain strings.
std::string Path(const ParameterSet& p) { return Utf16ToUtf8(p.OutputProfilePath); }

// Compares whole records, padding included, so it is meaningful only for records kept in CleanSet
// storage.
bool SameBytes(const ParameterSet& a, const ParameterSet& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// A record whose bytes, gaps included, are fully defined, so records can be compared whole.
struct CleanSet {
  // The storage is zeroed first because construction sets the members but not the gaps between
  // them. The gaps then hold defined zeros for SameBytes.
  CleanSet() {
    std::memset(static_cast<void*>(&storage), 0, sizeof storage);
    new (&storage) ParameterSet();
  }
  ParameterSet& operator*() { return *reinterpret_cast<ParameterSet*>(&storage); }
  ParameterSet* operator->() { return reinterpret_cast<ParameterSet*>(&storage); }
  // Aligned for ParameterSet, so constructing the record in place is valid.
  alignas(ParameterSet) unsigned char storage[sizeof(ParameterSet)];
};

class ParameterFile : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) { WriteFileBytes(path_, bytes); }
  std::u16string Name() const { return U16(path_); }
  // Reads `bytes` as a parameter file into a record with built-in defaults.
  ParameterSet ReadBytes(const std::string& bytes, bool enhancementOnly = false) {
    Write(bytes);
    ParameterSet p;
    // EXPECT rather than ASSERT because ASSERT cannot be used in a function that returns a value.
    // A failed read still returns the record with its built-in defaults.
    EXPECT_TRUE(p.ReadFromFile(Name().c_str(), enhancementOnly));
    return p;
  }

  TempDir dir_;
  // Declared after dir_ because it is built from it, and members are initialized in declaration
  // order.
  fs::path path_ = dir_ / "params.ini";
};

// ------------------------------------------------------------------------------------------- Table

TEST(ParameterKeyTable, SectionsAndCounts) {
  // Counts rows per section. The set of section and key pairs fails the insert check for any pair
  // listed twice.
  std::map<std::string, int> perSection;
  std::set<std::pair<std::string, std::string>> names;
  for (const ParameterKey& row : ParameterKeys()) {
    ++perSection[Utf16ToUtf8(row.section)];
    EXPECT_TRUE(names.insert({Utf16ToUtf8(row.section), Utf16ToUtf8(row.key)}).second) << Utf16ToUtf8(row.key);
  }
  EXPECT_EQ(ParameterKeys().size(), 60u);
  EXPECT_EQ(perSection, (std::map<std::string, int>{{"Gpars", 16},
                                                    {"Lpars", 5},
                                                    {"Lpars.skin", 5},
                                                    {"Lpars.sky", 5},
                                                    {"Lpars.veg", 5},
                                                    {"Config", 10},
                                                    {"Resize", 5},
                                                    {"ICCProfiles", 2},
                                                    {"Other", 7}}));
}

// The first and second write positions, gathered as a multiset, must be exactly 1 to kWriteCount,
// each once, so no write position is skipped or shared.
TEST(ParameterKeyTable, WritePositionsAreOneToSixtyOneOnce) {
  std::multiset<int> positions;
  for (const ParameterKey& row : ParameterKeys()) {
    positions.insert(row.writePosition);
    if (row.secondWritePosition != 0) positions.insert(row.secondWritePosition);
  }
  std::multiset<int> expected;
  for (int i = 1; i <= kWriteCount; ++i) expected.insert(i);
  EXPECT_EQ(positions, expected);
}

// Rows below kEnhancementKeyCount must point at fields before ResizeOn and all later rows at or
// after it. Distinct offsets mean no two keys fill the same field.
TEST(ParameterKeyTable, EnhancementKeysComeFirstAndFieldsAreDistinct) {
  std::set<size_t> offsets;
  const auto keys = ParameterKeys();
  for (size_t i = 0; i < keys.size(); ++i) {
    EXPECT_EQ(keys[i].offset < offsetof(ParameterSet, ResizeOn), i < kEnhancementKeyCount) << i;
    EXPECT_TRUE(offsets.insert(keys[i].offset).second) << i;
  }
}

// ----------------------------------------------------------------------------------------- Writing

TEST_F(ParameterFile, DefaultsGiveTheGoldenFileByteForByte) {
  // A default record written without the global corrections must equal the fixture exactly. The
  // line count guards against a cut or altered fixture.
  const ParameterSet p;
  ASSERT_TRUE(p.WriteToFile(Name().c_str(), false));
  const std::string golden = ReadFileBytes(FixturePath("params/defaults.ini"));
  ASSERT_EQ(std::count(golden.begin(), golden.end(), '\n'), 69);
  EXPECT_EQ(ReadFileBytes(path_), golden);
}

// Comments, unknown keys and foreign sections in the old file are not kept: the result equals the
// defaults fixture.
TEST_F(ParameterFile, ReplacesAnExistingFileWhole) {
  Write("# my notes\n[Gpars]\nbrightness=0.3\nunknown=1\n[Mine]\nx=1\n");
  ASSERT_TRUE(ParameterSet().WriteToFile(Name().c_str(), false));
  EXPECT_EQ(ReadFileBytes(path_), ReadFileBytes(FixturePath("params/defaults.ini")));
}

// With the flag false, the six global corrections are written as 0.000000 whatever the record
// holds. With true, their values are written, in the order r, g, b, saturation, contrast,
// brightness, just before the Lpars section.
TEST_F(ParameterFile, GlobalCorrectionsAreWrittenOnlyWhenAsked) {
  ParameterSet p;
  p.brightness = 0.25f;
  p.contrast = -0.5f;
  p.saturation = 1.5f;
  p.b = 2.0f;
  p.g = 3.0f;
  p.r = 4.0f;
  ASSERT_TRUE(p.WriteToFile(Name().c_str(), false));
  std::string text = ReadFileBytes(path_);
  EXPECT_NE(text.find(" r=0.000000\r\n g=0.000000\r\n b=0.000000\r\n saturation=0.000000\r\n contrast=0.000000\r\n"
                      " brightness=0.000000\r\n [Lpars]"),
            std::string::npos);
  ASSERT_TRUE(p.WriteToFile(Name().c_str(), true));
  text = ReadFileBytes(path_);
  EXPECT_NE(text.find(" r=4.000000\r\n g=3.000000\r\n b=2.000000\r\n saturation=1.500000\r\n contrast=-0.500000\r\n"
                      " brightness=0.250000\r\n [Lpars]"),
            std::string::npos);
}

TEST_F(ParameterFile, WriteThenReadGivesTheRecordBack) {
  // Both records live in zeroed storage so that their bytes can be compared whole after the round
  // trip.
  CleanSet written;
  written->brightness = 0.7f;  // written as 0 without the global corrections
  written->brstrength = 0.125f;
  written->skin.huerotation = -12.5f;
  written->veg.strength = 0.75f;
  written->Enhancemode = 0;
  written->ProcessingSequence = 12;
  written->AFFmode = 0;
  written->ResizeOn = 1;
  written->ResizeFacDetMode = 2;
  written->ResizePixSize = 2048;
  written->ResizeFactor = 0.1;
  written->ResizeMode = 4;
  written->OutputProfileMode = 2;
  // A path with non-ASCII text, brackets and a character outside the basic plane must come back
  // unchanged.
  WideCopy(written->OutputProfilePath, 1024, u"/profiles/caf\u00e9 [v2]/\U0001F600.icc");
  written->WriteResultFiles = 1;
  written->JpegComprQuality = 80;
  written->DPIResolutionSaveDefault = 300.0;
  written->DPIResolutionSaveMode = 5;
  written->MonochromeToneB = 0.5;
  written->MonochromeToneR = -1.25;
  ASSERT_TRUE((*written).WriteToFile(Name().c_str(), false));

  CleanSet read;
  // Differs from both the built-in and the written value, so the check shows that reading replaced
  // it.
  read->skintoneadjfac = 9.0f;  // must be overwritten by the file's value
  ASSERT_TRUE((*read).ReadFromFile(Name().c_str(), false));
  CleanSet expected;
  // The expected record is the written one, except for the two fields changed by how they are
  // stored.
  std::memcpy(static_cast<void*>(&*expected), &*written, sizeof(ParameterSet));
  expected->brightness = 0.0f;
  expected->ResizeFactor = static_cast<double>(0.1f);  // doubles pass through a float
  EXPECT_TRUE(SameBytes(*read, *expected));
  EXPECT_EQ(Path(*read), Path(*written));
  EXPECT_EQ(read->ResizeFactor, static_cast<double>(0.1f));
}

// Values the file forms cannot hold. 1e300 is written as inf, and 0xFFFFFFFF as -1 through a
// signed int. A path with no terminator is written as its full 1024 units. Reading back clamps -1
// to 1, refuses the 1024-unit path because the field also needs a terminator, and reads "inf" as
// 0.
TEST_F(ParameterFile, EngineValuesBeyondTheFileFormsAreWrittenSafely) {
  ParameterSet p;
  p.MonochromeToneB = 1e300;  // beyond the float range
  p.ResizePixSize = 0xFFFFFFFFu;
  for (char16_t& c : p.OutputProfilePath) c = u'x';  // no terminator in the field
  ASSERT_TRUE(p.WriteToFile(Name().c_str(), false));
  const std::string text = ReadFileBytes(path_);
  EXPECT_NE(text.find(" MonochromeToneB=inf\r\n"), std::string::npos);
  EXPECT_NE(text.find(" ResizePixSize=-1\r\n"), std::string::npos);
  EXPECT_NE(text.find(" OutputProfilePath=" + std::string(1024, 'x') + "\r\n"), std::string::npos);
  ParameterSet back;
  ASSERT_TRUE(back.ReadFromFile(Name().c_str(), false));
  EXPECT_EQ(back.ResizePixSize, 1u);     // clamped when read
  EXPECT_EQ(Path(back), "none");         // too long for the field: refused, not cut
  EXPECT_EQ(back.MonochromeToneB, 0.0);  // "inf" is not a number to the reader
}

// A target in a missing folder fails without creating that folder. A target that is a folder fails
// and remains a folder.
TEST_F(ParameterFile, FailedWriteLeavesNoFile) {
  const fs::path target = dir_ / "missing-folder" / "p.ini";
  EXPECT_FALSE(ParameterSet().WriteToFile(U16(target).c_str(), false));
  EXPECT_FALSE(fs::exists(target.parent_path()));
  fs::create_directory(dir_ / "folder.ini");
  EXPECT_FALSE(ParameterSet().WriteToFile(U16(dir_ / "folder.ini").c_str(), false));
  EXPECT_TRUE(fs::is_directory(dir_ / "folder.ini"));
}

TEST_F(ParameterFile, FailedWriteLeavesTheOldFileAsItWas) {
  // An ordinary user who owns a read-only folder and a writable file in it: the new file cannot be
  // made beside the old one (root may write into any folder, hence the child as nobody).
  Write("[Other]\nJpegComprQuality=50\n");
  // Both calls come before the permission change, so a failed ASSERT leaves the folder writable
  // for cleanup.
  ASSERT_TRUE(ordinary_user::HandOver(path_));
  ASSERT_TRUE(ordinary_user::HandOver(dir_.path()));
  // Read and search only, so the owner can still open the file but cannot create a new entry
  // beside it.
  fs::permissions(dir_.path(), fs::perms::owner_read | fs::perms::owner_exec);
  const std::u16string name = Name();
  // The name is converted before the fork. The child reports 1 for success and 0 for failure
  // because it must not use test assertions.
  const int written = ordinary_user::Run([&] { return ParameterSet().WriteToFile(name.c_str(), false) ? 1 : 0; });
  // Write permission is restored before the checks so that the temporary folder can still be
  // removed.
  fs::permissions(dir_.path(), fs::perms::owner_all);
  EXPECT_EQ(written, 0);
  EXPECT_EQ(ReadFileBytes(path_), "[Other]\nJpegComprQuality=50\n");
  // Only params.ini remains, so the failed write left nothing behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}), 1);  // no temporary left
}

TEST_F(ParameterFile, Utf8NameOverloads) {
  // Checks the char overloads with a UTF-8 name and with a name that is not valid UTF-8.
  for (const char* name : {"caf\xC3\xA9.ini", "caf\xE9.ini"}) {  // UTF-8, and Latin-1 bytes
    const fs::path target = dir_ / name;
    ASSERT_TRUE(ParameterSet().WriteToFile(target.string().c_str(), false)) << name;
    EXPECT_EQ(ReadFileBytes(target), ReadFileBytes(FixturePath("params/defaults.ini")));
    ParameterSet p;
    EXPECT_TRUE(p.ReadFromFile(target.string().c_str(), false));
    // 0.2 comes from the written file. The read default for this key is 0, so this also shows the
    // file was really read.
    EXPECT_EQ(p.skintoneadjfac, 0.2f);
  }
}

// ----------------------------------------------------------------------------------------- Reading

TEST_F(ParameterFile, EveryKeyFillsItsOwnField) {
  // Each key gets a value of its own, so a key that filled another key's field shows at once.
  std::string text;
  // Values start at 1 and count up, so no key's value is 0 and no two keys share one.
  int n = 1;
  std::map<std::string, int> valueOf;
  std::string section;
  for (const ParameterKey& row : ParameterKeys()) {
    // A section header is emitted whenever the row's section differs from the previous row's.
    if (Utf16ToUtf8(row.section) != section) {
      section = Utf16ToUtf8(row.section);
      text += "[" + section + "]\n";
    }
    const std::string key = Utf16ToUtf8(row.key);
    text += key + "=" + std::to_string(n) + "\n";
    valueOf[section + "/" + key] = n++;
  }
  // Fields with narrow ranges do not keep their counter value. ResizeOn and WriteResultFiles
  // become 1, and the three mode fields above their limits become 0, as marked below.
  const ParameterSet p = ReadBytes(text);
  auto v = [&](const std::string& name) { return valueOf.at(name); };
  EXPECT_EQ(p.brightness, v("Gpars/brightness"));
  EXPECT_EQ(p.contrast, v("Gpars/contrast"));
  EXPECT_EQ(p.saturation, v("Gpars/saturation"));
  EXPECT_EQ(p.b, v("Gpars/b"));
  EXPECT_EQ(p.g, v("Gpars/g"));
  EXPECT_EQ(p.r, v("Gpars/r"));
  EXPECT_EQ(p.shpglobalstrength, v("Gpars/shpglobalstrength"));
  EXPECT_EQ(p.brstrength, v("Gpars/brstrength"));
  EXPECT_EQ(p.ccstrength, v("Gpars/ccstrength"));
  EXPECT_EQ(p.shplocalstrength, v("Gpars/shplocalstrength"));
  EXPECT_EQ(p.nrstrength, v("Gpars/nrstrength"));
  EXPECT_EQ(p.nrmonostrength, v("Gpars/nrmonostrength"));
  EXPECT_EQ(p.gastrength, v("Gpars/gastrength"));
  EXPECT_EQ(p.rerstrength, v("Gpars/rerstrength"));
  EXPECT_EQ(p.fdstrength, v("Gpars/fdstrength"));
  EXPECT_EQ(p.eyestrength, v("Gpars/eyestrength"));
  EXPECT_EQ(p.highlightfac, v("Lpars/highlightfac"));
  EXPECT_EQ(p.shadowfac, v("Lpars/shadowfac"));
  EXPECT_EQ(p.colorfac, v("Lpars/colorfac"));
  EXPECT_EQ(p.skintoneadjfac, v("Lpars/skintoneadjfac"));
  EXPECT_EQ(p.addflashfac, v("Lpars/addflashfac"));
  // Copies of the three groups are checked against the same five keys in their own sections.
  for (const auto& [name, group] : std::vector<std::pair<std::string, ColorGroup>>{
           {"Lpars.skin", p.skin}, {"Lpars.sky", p.sky}, {"Lpars.veg", p.veg}}) {
    EXPECT_EQ(group.huerotation, v(name + "/huerotation"));
    EXPECT_EQ(group.saturation, v(name + "/saturation"));
    EXPECT_EQ(group.brightness, v(name + "/brightness"));
    EXPECT_EQ(group.contrast, v(name + "/contrast"));
    EXPECT_EQ(group.strength, v(name + "/strength"));
  }
  EXPECT_EQ(p.Enhancemode, v("Config/Enhancemode"));
  EXPECT_EQ(p.RERmode, v("Config/RERmode"));
  EXPECT_EQ(p.FDmode, v("Config/FDmode"));
  EXPECT_EQ(p.SHPmode, v("Config/SHPmode"));
  EXPECT_EQ(p.NoiseRedMode, v("Config/NoiseRedMode"));
  EXPECT_EQ(p.SKIPmode, v("Config/SKIPmode"));
  EXPECT_EQ(p.ProcessingSequence, v("Config/ProcessingSequence"));
  EXPECT_EQ(p.GAmode, v("Config/GAmode"));
  EXPECT_EQ(p.WFmode, v("Config/WFmode"));
  EXPECT_EQ(p.AFFmode, v("Config/AFFmode"));
  EXPECT_EQ(p.ResizeOn, 1);           // clamped
  EXPECT_EQ(p.ResizeFacDetMode, 0u);  // above 3: clamped
  EXPECT_EQ(p.ResizePixSize, static_cast<uint32_t>(v("Resize/ResizePixSize")));
  EXPECT_EQ(p.ResizeFactor, v("Resize/ResizeFactor"));
  EXPECT_EQ(p.ResizeMode, 0u);  // above 4: clamped
  EXPECT_EQ(p.OutputProfileMode, v("ICCProfiles/OutputProfileMode"));
  // The path field takes the counter's digits as text.
  EXPECT_EQ(Path(p), std::to_string(v("ICCProfiles/OutputProfilePath")));
  EXPECT_EQ(p.WriteResultFiles, 1);  // clamped
  EXPECT_EQ(p.JpegComprQuality, v("Other/JpegComprQuality"));
  EXPECT_EQ(p.DPIResolutionSaveDefault, v("Other/DPIResolutionSaveDefault"));
  EXPECT_EQ(p.DPIResolutionSaveMode, 0u);  // above 5: clamped
  EXPECT_EQ(p.MonochromeToneB, v("Other/MonochromeToneB"));
  EXPECT_EQ(p.MonochromeToneG, v("Other/MonochromeToneG"));
  EXPECT_EQ(p.MonochromeToneR, v("Other/MonochromeToneR"));
}

// The read default of every key, as the value its field holds after reading.
struct ReadDefault {
  const char* section;
  const char* key;
  std::function<std::string(const ParameterSet&)> held;
  std::string expected;
};

// "%.9g" gives enough digits to tell floats apart and prints whole numbers and simple fractions
// without trailing zeros, as with "0.5", "72" or "1024".
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.9g", value);
  return text;
}

// Builds a row whose renderer widens the field to double and formats it with Number.
#define READ_DEFAULT(section, key, field, expected)                                                    \
  ReadDefault {                                                                                        \
    section, key, [](const ParameterSet& p) { return Number(static_cast<double>(p.field)); }, expected \
  }

// Built once, on first use, and shared by every test that walks it.
const std::vector<ReadDefault>& ReadDefaults() {
  static const std::vector<ReadDefault> table = {
      READ_DEFAULT("Gpars", "brightness", brightness, "0"),
      READ_DEFAULT("Gpars", "contrast", contrast, "0"),
      READ_DEFAULT("Gpars", "saturation", saturation, "0"),
      READ_DEFAULT("Gpars", "b", b, "0"),
      READ_DEFAULT("Gpars", "g", g, "0"),
      READ_DEFAULT("Gpars", "r", r, "0"),
      READ_DEFAULT("Gpars", "shpglobalstrength", shpglobalstrength, "0"),
      READ_DEFAULT("Gpars", "brstrength", brstrength, "0.5"),
      READ_DEFAULT("Gpars", "ccstrength", ccstrength, "0.5"),
      READ_DEFAULT("Gpars", "shplocalstrength", shplocalstrength, "0.5"),
      READ_DEFAULT("Gpars", "nrstrength", nrstrength, "0.5"),
      READ_DEFAULT("Gpars", "nrmonostrength", nrmonostrength, "0.5"),
      READ_DEFAULT("Gpars", "gastrength", gastrength, "0.5"),
      READ_DEFAULT("Gpars", "rerstrength", rerstrength, "0.5"),
      READ_DEFAULT("Gpars", "fdstrength", fdstrength, "0.5"),
      READ_DEFAULT("Gpars", "eyestrength", eyestrength, "0.5"),
      READ_DEFAULT("Lpars", "highlightfac", highlightfac, "0.5"),
      READ_DEFAULT("Lpars", "shadowfac", shadowfac, "0.5"),
      READ_DEFAULT("Lpars", "colorfac", colorfac, "0.5"),
      READ_DEFAULT("Lpars", "skintoneadjfac", skintoneadjfac, "0"),  // built in: 0.2
      READ_DEFAULT("Lpars", "addflashfac", addflashfac, "0.5"),
      READ_DEFAULT("Lpars.skin", "huerotation", skin.huerotation, "0"),
      READ_DEFAULT("Lpars.skin", "saturation", skin.saturation, "0"),
      READ_DEFAULT("Lpars.skin", "brightness", skin.brightness, "0"),
      READ_DEFAULT("Lpars.skin", "contrast", skin.contrast, "0"),
      READ_DEFAULT("Lpars.skin", "strength", skin.strength, "1"),
      READ_DEFAULT("Lpars.sky", "huerotation", sky.huerotation, "0"),
      READ_DEFAULT("Lpars.sky", "saturation", sky.saturation, "0"),
      READ_DEFAULT("Lpars.sky", "brightness", sky.brightness, "0"),
      READ_DEFAULT("Lpars.sky", "contrast", sky.contrast, "0"),
      READ_DEFAULT("Lpars.sky", "strength", sky.strength, "1"),
      READ_DEFAULT("Lpars.veg", "huerotation", veg.huerotation, "0"),
      READ_DEFAULT("Lpars.veg", "saturation", veg.saturation, "0"),
      READ_DEFAULT("Lpars.veg", "brightness", veg.brightness, "0"),
      READ_DEFAULT("Lpars.veg", "contrast", veg.contrast, "0"),
      READ_DEFAULT("Lpars.veg", "strength", veg.strength, "1"),
      READ_DEFAULT("Config", "Enhancemode", Enhancemode, "1"),
      READ_DEFAULT("Config", "RERmode", RERmode, "1"),
      READ_DEFAULT("Config", "FDmode", FDmode, "1"),
      READ_DEFAULT("Config", "SHPmode", SHPmode, "1"),
      READ_DEFAULT("Config", "NoiseRedMode", NoiseRedMode, "0"),
      READ_DEFAULT("Config", "SKIPmode", SKIPmode, "1"),
      READ_DEFAULT("Config", "ProcessingSequence", ProcessingSequence, "0"),
      READ_DEFAULT("Config", "GAmode", GAmode, "0"),
      READ_DEFAULT("Config", "WFmode", WFmode, "0"),
      READ_DEFAULT("Config", "AFFmode", AFFmode, "0"),  // built in: 1
      READ_DEFAULT("Resize", "ResizeOn", ResizeOn, "0"),
      READ_DEFAULT("Resize", "ResizeFacDetMode", ResizeFacDetMode, "0"),
      READ_DEFAULT("Resize", "ResizePixSize", ResizePixSize, "1024"),
      READ_DEFAULT("Resize", "ResizeFactor", ResizeFactor, "1"),
      READ_DEFAULT("Resize", "ResizeMode", ResizeMode, "0"),
      READ_DEFAULT("ICCProfiles", "OutputProfileMode", OutputProfileMode, "0"),
      ReadDefault{"ICCProfiles", "OutputProfilePath", [](const ParameterSet& p) { return Path(p); },
                  "none"},  // built in: empty
      READ_DEFAULT("Other", "WriteResultFiles", WriteResultFiles, "0"),
      READ_DEFAULT("Other", "JpegComprQuality", JpegComprQuality, "95"),
      READ_DEFAULT("Other", "DPIResolutionSaveDefault", DPIResolutionSaveDefault, "72"),
      READ_DEFAULT("Other", "DPIResolutionSaveMode", DPIResolutionSaveMode, "0"),
      READ_DEFAULT("Other", "MonochromeToneB", MonochromeToneB, "0"),
      READ_DEFAULT("Other", "MonochromeToneG", MonochromeToneG, "0"),
      READ_DEFAULT("Other", "MonochromeToneR", MonochromeToneR, "0"),
  };
  return table;
}

#undef READ_DEFAULT

// The rows must name exactly the table's 60 section and key pairs, each once.
TEST(ParameterKeyTable, ReadDefaultsTableNamesEveryKeyOnce) {
  std::set<std::pair<std::string, std::string>> keys, listed;
  for (const ParameterKey& row : ParameterKeys()) keys.insert({Utf16ToUtf8(row.section), Utf16ToUtf8(row.key)});
  for (const ReadDefault& row : ReadDefaults()) EXPECT_TRUE(listed.insert({row.section, row.key}).second) << row.key;
  EXPECT_EQ(ReadDefaults().size(), 60u);
  EXPECT_EQ(listed, keys);
}

struct DefaultsFileCase {
  const char* name;
  std::string bytes;
};

class ReadDefaultsTest : public ParameterFile, public ::testing::WithParamInterface<DefaultsFileCase> {};

// Every case must give each field its read default and leave the file unchanged.
TEST_P(ReadDefaultsTest, EveryKeyGetsItsReadDefault) {
  Write(GetParam().bytes);
  // Every field starts far from its default, so a key that is not read at all shows.
  ParameterSet p;
  // 0x41 in every byte starts each field far from its default, so a key that is never read keeps a
  // value that fails the check.
  std::memset(static_cast<void*>(&p), 0x41, sizeof p);
  // Terminates the path field, so Path() on an unread field stops inside it.
  p.OutputProfilePath[std::size(p.OutputProfilePath) - 1] = 0;
  ASSERT_TRUE(p.ReadFromFile(Name().c_str(), false));
  for (const ReadDefault& row : ReadDefaults()) EXPECT_EQ(row.held(p), row.expected) << row.section << "/" << row.key;
  EXPECT_EQ(ReadFileBytes(path_), GetParam().bytes) << "reading never writes";
}

// Every key of the table with an empty value.
std::string EveryKeyEmpty() {
  // Every row gets its own header line, so sections repeat throughout the text.
  std::string text;
  for (const ReadDefault& row : ReadDefaults()) text += std::string("[") + row.section + "]\n" + row.key + "=\n";
  return text;
}

// Three files with no usable value: empty, every key present but empty, and only an unknown
// section. Each case is named after its file.
INSTANTIATE_TEST_SUITE_P(Files, ReadDefaultsTest,
                         ::testing::Values(DefaultsFileCase{"Empty", ""},
                                           DefaultsFileCase{"EveryKeyEmpty", EveryKeyEmpty()},
                                           DefaultsFileCase{"OtherSectionsOnly", "# mine\n[Mine]\nbrightness=3\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParameterFile, EmptyFileGivesTheReadDefaultsAndStaysEmpty) {
  // Unlike the parameterized test, this starts from the built-in defaults, whose values differ for
  // skintoneadjfac, AFFmode and the path.
  const ParameterSet p = ReadBytes("");
  for (const ReadDefault& row : ReadDefaults()) EXPECT_EQ(row.held(p), row.expected) << row.section << "/" << row.key;
  EXPECT_EQ(ReadFileBytes(path_), "");
}

TEST_F(ParameterFile, RefusedFilesChangeNothingAndAreLeftAlone) {
  struct Case {
    const char* name;
    std::function<void()> make;
    IniLoadResult outcome;
  };
  // kMaxIniFileBytes of '#' plus the header and key put the file over the size limit.
  const std::string big = "[Other]\nJpegComprQuality=50\n" + std::string(kMaxIniFileBytes, '#') + "\n";
  // A file over the size limit, a folder, a FIFO, a link to nothing and a missing name. Each has
  // its own refusal outcome.
  const Case cases[] = {
      {"TooLarge", [&] { Write(big); }, IniLoadResult::TooLarge},
      {"Folder", [&] { fs::create_directory(path_); }, IniLoadResult::NotRegularFile},
      {"Pipe", [&] { ASSERT_EQ(::mkfifo(path_.c_str(), 0666), 0); }, IniLoadResult::NotRegularFile},
      {"DanglingLink", [&] { fs::create_symlink("nowhere.ini", path_); }, IniLoadResult::CannotOpen},
      {"Missing", [] {}, IniLoadResult::CannotOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case made at the path: a folder, a FIFO or a link.
    fs::remove_all(path_);
    c.make();
    ParameterSet p;
    p.JpegComprQuality = 33;
    // Starts as Loaded, so a call that returned false without setting the outcome fails the check.
    IniLoadResult outcome = IniLoadResult::Loaded;
    EXPECT_FALSE(p.ReadFromFile(Name().c_str(), false, &outcome));
    // Compared as ints so a mismatch prints readable numbers.
    EXPECT_EQ(static_cast<int>(outcome), static_cast<int>(c.outcome));
    // 33 and the built-in 0.2 both survive, so a refused file leaves the record untouched.
    EXPECT_EQ(p.JpegComprQuality, 33);
    EXPECT_EQ(p.skintoneadjfac, 0.2f);
  }
  fs::remove_all(path_);
  Write(big);
  ParameterSet p;
  EXPECT_FALSE(p.ReadFromFile(Name().c_str(), false));
  // The oversized file is left byte for byte as it was.
  EXPECT_EQ(ReadFileBytes(path_), big);
}

TEST_F(ParameterFile, MissingOrUnreadableFileChangesNothing) {
  ParameterSet p;
  p.JpegComprQuality = 33;
  EXPECT_FALSE(p.ReadFromFile(U16(dir_ / "missing.ini").c_str(), false));
  EXPECT_FALSE(p.ReadFromFile(U16(dir_.path()).c_str(), false));  // a folder cannot be read
  EXPECT_EQ(p.JpegComprQuality, 33);
  EXPECT_EQ(p.skintoneadjfac, 0.2f);
  // Reading a missing file does not create it.
  EXPECT_FALSE(fs::exists(dir_ / "missing.ini"));
}

// With enhancementOnly set, the Gpars and Lpars keys are read, with read defaults where values are
// missing. Resize and Other keep their built-in values even though the file sets them.
TEST_F(ParameterFile, EnhancementOnlyLeavesTheRestAlone) {
  const ParameterSet p =
      ReadBytes("[Resize]\nResizeOn=1\n[Gpars]\nbrightness=0.5\n[Other]\nJpegComprQuality=10\n", true);
  EXPECT_EQ(p.brightness, 0.5f);
  EXPECT_EQ(p.skintoneadjfac, 0.0f);  // an enhancement key: read default
  EXPECT_EQ(p.ResizeOn, 0);
  EXPECT_EQ(p.JpegComprQuality, 95);
  EXPECT_EQ(p.OutputProfilePath[0], 0);  // built in, not the read default
}

// Written with the corrections off, the six fields go to the file as zeros and read back as zeros,
// replacing the 9s. The empty path goes out as an empty value and reads back as "none".
TEST_F(ParameterFile, WrittenGlobalCorrectionsReadBackAsZero) {
  ParameterSet engine;
  engine.brightness = engine.contrast = engine.saturation = 0.4f;
  engine.b = engine.g = engine.r = -0.2f;
  ASSERT_TRUE(engine.WriteToFile(Name().c_str(), false));
  ParameterSet next;
  next.brightness = next.r = 9.0f;
  ASSERT_TRUE(next.ReadFromFile(Name().c_str(), false));
  for (float value : {next.brightness, next.contrast, next.saturation, next.b, next.g, next.r}) EXPECT_EQ(value, 0.0f);
  EXPECT_EQ(Path(next), "none");  // the empty path was written as an empty value
}

// One clamp case: a single line in one section, and a check on the record after reading it.
struct ClampCase {
  const char* name;
  const char* section;
  const char* line;
  // True when the record holds what the line must give.
  std::function<bool(const ParameterSet&)> check;
};

class ClampTest : public ParameterFile, public ::testing::WithParamInterface<ClampCase> {};

// Builds a file of one section holding just the case's line.
TEST_P(ClampTest, ValueAfterReading) {
  const ParameterSet p = ReadBytes(std::string("[") + GetParam().section + "]\n" + GetParam().line + "\n");
  EXPECT_TRUE(GetParam().check(p)) << GetParam().line;
}

// The check expression sees the record as `p`.
#define CLAMP(name, section, line, expr)                              \
  ClampCase {                                                         \
    name, section, line, [](const ParameterSet& p) { return (expr); } \
  }

// Traces: ResizePixSize of 0, negative or text reads 1, and a huge value saturates to 2147483647.
// DPI -1 and -1e300 read 72, while 0 and "abc" read 0. Quality "abc" parses to 0, while an empty
// value gives 95. ResizeFactor 1e40 passes through a float, becomes infinity and stays infinite as
// a double. A blank before '=' makes a different key, so the default stays.
INSTANTIATE_TEST_SUITE_P(
    Keys, ClampTest,
    ::testing::Values(
        CLAMP("PixSizeZero", "Resize", "ResizePixSize=0", p.ResizePixSize == 1u),
        CLAMP("PixSizeNegative", "Resize", "ResizePixSize=-5", p.ResizePixSize == 1u),
        CLAMP("PixSizeNotANumber", "Resize", "ResizePixSize=abc", p.ResizePixSize == 1u),
        CLAMP("PixSizeHuge", "Resize", "ResizePixSize=99999999999", p.ResizePixSize == 2147483647u),
        CLAMP("FacDetSeven", "Resize", "ResizeFacDetMode=7", p.ResizeFacDetMode == 0u),
        CLAMP("FacDetNegative", "Resize", "ResizeFacDetMode=-1", p.ResizeFacDetMode == 0u),
        CLAMP("FacDetThree", "Resize", "ResizeFacDetMode=3", p.ResizeFacDetMode == 3u),
        CLAMP("ResizeModeFive", "Resize", "ResizeMode=5", p.ResizeMode == 0u),
        CLAMP("ResizeModeFour", "Resize", "ResizeMode=4", p.ResizeMode == 4u),
        CLAMP("ResizeOnFive", "Resize", "ResizeOn=5", p.ResizeOn == 1),
        CLAMP("ResizeOnNegative", "Resize", "ResizeOn=-1", p.ResizeOn == 1),
        CLAMP("ResizeFactorThroughFloat", "Resize", "ResizeFactor=0.1", p.ResizeFactor == static_cast<double>(0.1f)),
        CLAMP("ResizeFactorBeyondFloat", "Resize", "ResizeFactor=1e40",
              p.ResizeFactor == std::numeric_limits<double>::infinity()),
        CLAMP("QualityAbove", "Other", "JpegComprQuality=150", p.JpegComprQuality == 100),
        CLAMP("QualityBelow", "Other", "JpegComprQuality=-3", p.JpegComprQuality == 0),
        CLAMP("QualityNotANumber", "Other", "JpegComprQuality=abc", p.JpegComprQuality == 0),
        CLAMP("QualityEmpty", "Other", "JpegComprQuality=", p.JpegComprQuality == 95),
        CLAMP("QualityHuge", "Other", "JpegComprQuality=-99999999999999", p.JpegComprQuality == 0),
        CLAMP("DpiNegative", "Other", "DPIResolutionSaveDefault=-1", p.DPIResolutionSaveDefault == 72.0),
        CLAMP("DpiZero", "Other", "DPIResolutionSaveDefault=0", p.DPIResolutionSaveDefault == 0.0),
        CLAMP("DpiNotANumber", "Other", "DPIResolutionSaveDefault=abc", p.DPIResolutionSaveDefault == 0.0),
        CLAMP("DpiHugeNegative", "Other", "DPIResolutionSaveDefault=-1e300", p.DPIResolutionSaveDefault == 72.0),
        CLAMP("DpiModeSix", "Other", "DPIResolutionSaveMode=6", p.DPIResolutionSaveMode == 0u),
        CLAMP("DpiModeNegative", "Other", "DPIResolutionSaveMode=-1", p.DPIResolutionSaveMode == 0u),
        CLAMP("DpiModeFive", "Other", "DPIResolutionSaveMode=5", p.DPIResolutionSaveMode == 5u),
        CLAMP("WriteResultFilesNegative", "Other", "WriteResultFiles=-1", p.WriteResultFiles == 1),
        // Numbers are decimal digits, one '.' and an exponent; any other text reads as 0.
        CLAMP("DpiInfinityIsNoNumber", "Other", "DPIResolutionSaveDefault=inf", p.DPIResolutionSaveDefault == 0.0),
        CLAMP("DpiNanIsNoNumber", "Other", "DPIResolutionSaveDefault=nan", p.DPIResolutionSaveDefault == 0.0),
        CLAMP("DpiHexadecimalStopsAtX", "Other", "DPIResolutionSaveDefault=0x96", p.DPIResolutionSaveDefault == 0.0),
        CLAMP("DpiDecimalExponent", "Other", "DPIResolutionSaveDefault=3e2", p.DPIResolutionSaveDefault == 300.0),
        CLAMP("FactorHexadecimalFloat", "Resize", "ResizeFactor=0x0.8p0", p.ResizeFactor == 0.0),
        CLAMP("FactorInfinityIsNoNumber", "Resize", "ResizeFactor=-Infinity", p.ResizeFactor == 0.0),
        CLAMP("BrightnessNanIsNoNumber", "Gpars", "brightness=NAN(1)",
              p.brightness == 0.0f && !std::signbit(p.brightness)),
        CLAMP("IntKeyTakesLeadingNumber", "Config", "Enhancemode=  7.9x", p.Enhancemode == 7),
        CLAMP("FloatBeyondRange", "Gpars", "brightness=-1e39", p.brightness == -std::numeric_limits<float>::infinity()),
        CLAMP("ProfilePathEmpty", "ICCProfiles", "OutputProfilePath=", Path(p) == "none"),
        CLAMP("ProfilePathWithBracket", "ICCProfiles", "OutputProfilePath=/icc[v2]/out.icc",
              Path(p) == "/icc[v2]/out.icc"),
        CLAMP("ProfilePathUtf8", "ICCProfiles", "OutputProfilePath=/caf\xC3\xA9.icc", Path(p) == "/caf\xC3\xA9.icc"),
        CLAMP("BlanksAroundEqualsMakeAnotherKey", "Other", "JpegComprQuality = 50", p.JpegComprQuality == 95),
        CLAMP("KeyCaseMatters", "Other", "jpegcomprquality=50", p.JpegComprQuality == 95)),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ParameterFile, ProfilePathUpToTheFieldsCapacity) {
  // 1023 units plus the terminator fill the 1024-unit field exactly.
  const std::string longest = "/" + std::string(1022, 'p');  // 1,023 units and the terminator fill the field
  ParameterSet p = ReadBytes("[ICCProfiles]\nOutputProfilePath=" + longest + "\n");
  EXPECT_EQ(Path(p), longest);
  p = ReadBytes("[ICCProfiles]\nOutputProfilePath=" + longest + "q\n");
  // One unit more no longer fits, so the read default "none" is used and the value is not
  // truncated.
  EXPECT_EQ(Path(p), "none");  // refused, not cut
}

TEST_F(ParameterFile, ActiveEntryBeatsCommentedOutOneAndCommentedOutOneStillCounts) {
  // With both a '#' line and an active line for the key, the active value 80 is used.
  ParameterSet p = ReadBytes("[Other]\n#JpegComprQuality=50\nJpegComprQuality=80\n");
  EXPECT_EQ(p.JpegComprQuality, 80);
  // A ';' line alone still supplies 50.
  p = ReadBytes("[Other]\n;JpegComprQuality=50\n");
  EXPECT_EQ(p.JpegComprQuality, 50);
}

// --------------------------------------------------------------------------------------- Bad input

struct BadFileCase {
  const char* name;
  std::string bytes;
  int32_t quality;   // JpegComprQuality after reading
  uint32_t pixSize;  // ResizePixSize after reading
  float brstrength;  // Gpars brstrength after reading
};

// A fixed 4096-byte pattern, the low byte of each index times 7919, that is the same on every run.
std::string Binary() {
  std::string bytes;
  for (int i = 0; i < 4096; ++i) bytes.push_back(static_cast<char>((i * 7919) & 0xFF));
  return bytes;
}

class BadFileTest : public ParameterFile, public ::testing::WithParamInterface<BadFileCase> {};

// Whatever the bytes, reading succeeds, the clamped fields stay in range and the path stays
// terminated within its field.
TEST_P(BadFileTest, ReadsWithoutHarmAndGivesDefaultsAndClamps) {
  const ParameterSet p = ReadBytes(GetParam().bytes);
  EXPECT_EQ(p.JpegComprQuality, GetParam().quality);
  EXPECT_EQ(p.ResizePixSize, GetParam().pixSize);
  EXPECT_EQ(p.brstrength, GetParam().brstrength);
  EXPECT_LE(p.ResizeFacDetMode, 3u);
  EXPECT_LE(p.ResizeMode, 4u);
  EXPECT_LE(p.DPIResolutionSaveMode, 5u);
  EXPECT_TRUE(p.ResizeOn == 0 || p.ResizeOn == 1);
  EXPECT_LT(WideLength(p.OutputProfilePath), 1024u);
}

// Traces: a value stops at a NUL, so "7\0 0" gives 7. A line just under 1 MiB is passed over and
// later keys still read. 100000 nines saturate and clamp to 100. For duplicate keys or sections
// the first entry wins (10, 5, 0.1). "1e9" for an int stops at 'e', giving 1. A header without ']'
// still opens Other. A UTF-8 byte order mark is skipped. Bare CR does not end a line. Invalid
// UTF-8 after a key does not undo it.
INSTANTIATE_TEST_SUITE_P(
    Files, BadFileTest,
    ::testing::Values(
        BadFileCase{"Garbage", "this is not\na parameter file ]]] [[[ ===\n\n;;;;\n####", 95, 1024, 0.5f},
        BadFileCase{"BinaryBytes", Binary(), 95, 1024, 0.5f},
        BadFileCase{"BinaryAfterGoodKeys", "[Other]\nJpegComprQuality=70\n" + Binary(), 70, 1024, 0.5f},
        BadFileCase{"NulBytesInValues", std::string("[Other]\nJpegComprQuality=7") + '\0' + "0\n", 7, 1024, 0.5f},
        BadFileCase{"VeryLongLine",
                    "[Gpars]\nbrstrength=0.25\n" + std::string((1 << 20) - 100, 'x') +
                        "\n[Other]\n"
                        "JpegComprQuality=60\n",
                    60, 1024, 0.25f},
        BadFileCase{"VeryLongValue", "[Other]\nJpegComprQuality=" + std::string(100000, '9') + "\n", 100, 1024, 0.5f},
        BadFileCase{"VeryLongKey", "[Other]\n" + std::string(100000, 'k') + "=1\n", 95, 1024, 0.5f},
        BadFileCase{"MissingSections", "JpegComprQuality=10\nResizePixSize=10\n", 95, 1024, 0.5f},
        BadFileCase{"KeysInWrongSection", "[Gpars]\nJpegComprQuality=10\n[Other]\nbrstrength=0.1\n", 95, 1024, 0.5f},
        BadFileCase{"DuplicateKeys",
                    "[Other]\nJpegComprQuality=10\nJpegComprQuality=20\n[Resize]\n"
                    "ResizePixSize=5\n[Resize]\nResizePixSize=6\n",
                    10, 5, 0.5f},
        BadFileCase{"DuplicateSections", "[Gpars]\nbrstrength=0.1\n[Other]\n[Gpars]\nbrstrength=0.2\n", 95, 1024, 0.1f},
        BadFileCase{"NumbersOutOfRange",
                    "[Other]\nJpegComprQuality=1e9\n[Resize]\nResizePixSize=-99999999999999\n"
                    "ResizeFacDetMode=4294967299\nResizeMode=-2147483649\n[Other]\nDPIResolutionSaveMode=99\n"
                    "[Gpars]\nbrstrength=1e999\n",
                    1, 1, std::numeric_limits<float>::infinity()},
        BadFileCase{"HeaderWithoutBracket", "[Other\nJpegComprQuality=12\n", 12, 1024, 0.5f},
        BadFileCase{"Utf8ByteOrderMark", "\xEF\xBB\xBF[Other]\nJpegComprQuality=44\n", 44, 1024, 0.5f},
        BadFileCase{"CrOnlyLineEnds", "[Other]\rJpegComprQuality=44\r", 95, 1024, 0.5f},
        BadFileCase{"NoFinalLineEnd", "[Other]\nJpegComprQuality=45", 45, 1024, 0.5f},
        BadFileCase{"InvalidUtf8", "[Other]\nJpegComprQuality=46\n\xC3\x28\xFF\n", 46, 1024, 0.5f}),
    [](const auto& info) { return std::string(info.param.name); });

// ----------------------------------------------------------------------------- File for the run set-up

TEST(ParameterFileExists, TellsWhetherTheNameIsTaken) {
  // The name counts as taken when a file, a folder or a dangling link has it. It is free when it
  // is missing or when a component above it is missing or is a file.
  TempDir dir;
  EXPECT_FALSE(ParameterFileExists(U16(dir / "missing.ini").c_str()));
  EXPECT_FALSE(ParameterFileExists(U16(dir / "no" / "p.ini").c_str()));
  WriteFileBytes(dir / "p.ini", "");
  EXPECT_TRUE(ParameterFileExists(U16(dir / "p.ini").c_str()));
  EXPECT_FALSE(ParameterFileExists(U16(dir / "p.ini" / "x.ini").c_str()));  // a file is no folder
  EXPECT_TRUE(ParameterFileExists(U16(dir.path()).c_str()));
  fs::create_symlink("nowhere.ini", dir / "dangling.ini");
  EXPECT_TRUE(ParameterFileExists(U16(dir / "dangling.ini").c_str()));
}

TEST(ParameterFileExists, UnreadableExistingFileIsNeitherReadNorReplaced) {
  // The run set-up's sequence: read; when that fails, write only when nothing has the name.
  TempDir dir;
  // A folder has the name, so the read fails but the name is taken. The set-up therefore neither
  // reads nor replaces it, and it remains a folder.
  fs::create_directory(dir / "p.ini");  // exists, cannot be read
  ParameterSet p;
  ASSERT_FALSE(p.ReadFromFile(U16(dir / "p.ini").c_str(), false));
  ASSERT_TRUE(ParameterFileExists(U16(dir / "p.ini").c_str()));
  EXPECT_TRUE(fs::is_directory(dir / "p.ini"));
}

}  // namespace
