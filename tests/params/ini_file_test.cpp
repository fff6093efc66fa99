/*
 * Tests for the INI layer, from in-memory text up to files on disk. Parse turns raw bytes into a
 * list of entries, each holding its section, key, value, comment mark and the comment lines before
 * it, and Serialize writes such a list back as UTF-8 with CRLF line ends. Load, LoadChecked and
 * Save move that list between memory and a file, checking what stands under the name first.
 * GetValue, SetValue, FindEntry, SectionExists, KeyExists and Create work on a file's name
 * directly, while SetValueInContent works on a list in memory. Each disk test works in its own
 * TempDir.
 */
#include "params/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <random>
#include <string>

#include "common/platform.h"
#include "params/ordinary_user.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// The CIniFile calls take UTF-16 names, so the path goes through its narrow string and is widened.
std::u16string U16(const std::filesystem::path& path) { return Utf8ToUtf16(path.string()); }

std::string Narrow(const std::u16string& text) { return Utf16ToUtf8(text); }

// One entry as "mark|section|key|value" (comments shown separately), for compact expectations.
std::string Describe(const IniEntry& e) {
  // The mark is ' ' for an active entry and '#' or ';' for a commented-out one; a section header
  // has an empty key and value, so " |A||" is the active header of section A.
  return std::string(1, e.commentMark) + "|" + Narrow(e.section) + "|" + Narrow(e.key) + "|" + Narrow(e.value);
}

// Keeps the entries' order, so the expectations check placement as well as content.
std::vector<std::string> DescribeAll(const IniContent& content) {
  std::vector<std::string> out;
  for (const auto& e : content) out.push_back(Describe(e));
  return out;
}

// ---------------------------------------------------------------------------------------------- Trim

struct TrimCase {
  const char16_t* input;
  // As the cases show, 0 and -7 strip both ends, 1 strips only the front, and 2 and 9 strip only
  // the back.
  int32_t mode;
  const char16_t* expected;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, StripsTheChosenEnds) {
  std::u16string s = GetParam().input;
  // The set holds space, tab, LF and CR, so line ends are trimmed like blanks.
  Trim(s, u" \t\n\r", GetParam().mode);
  EXPECT_EQ(Narrow(s), Narrow(GetParam().expected));
}

// Input that is all blanks becomes empty whichever end is stripped, and empty input stays empty.
INSTANTIATE_TEST_SUITE_P(Modes, TrimTest,
                         ::testing::Values(TrimCase{u"  a b \t", 0, u"a b"}, TrimCase{u"  a b \t", 1, u"a b \t"},
                                           TrimCase{u"  a b \t", 2, u"  a b"}, TrimCase{u"  a b \t", -7, u"a b"},
                                           TrimCase{u"  a b \t", 9, u"  a b"}, TrimCase{u" \t\r\n", 1, u""},
                                           TrimCase{u" \t\r\n", 2, u""}, TrimCase{u"", 0, u""}, TrimCase{u"x", 0, u"x"},
                                           TrimCase{u"\r\nx\r\n", 0, u"x"}));

// ----------------------------------------------------------------------------------------- Parsing

struct ParseCase {
  // Becomes the test's name, so it must be a valid test name identifier.
  const char* name;
  std::string bytes;
  std::vector<std::string> entries;  // Describe() of each entry
};

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

// Compares the Describe() form of every entry in order, so a missing or extra entry fails the
// case.
TEST_P(ParseTest, GivesTheEntries) { EXPECT_EQ(DescribeAll(CIniFile::Parse(GetParam().bytes)), GetParam().entries); }

// Lines are trimmed before they are judged, but blanks around '=' or inside brackets stay. A line
// that is neither header, key nor comment gives an entry with every field empty, except straight
// after a comment, where it gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTest,
    ::testing::Values(ParseCase{"Empty", "", {}},
                      ParseCase{"HeaderAndKeys", "[A]\nk=1\nj=2\n", {" |A||", " |A|k|1", " |A|j|2"}},
                      ParseCase{"CrLfSameAsLf", "[A]\r\nk=1\r\n", {" |A||", " |A|k|1"}},
                      ParseCase{"BlankLinesGiveNothing", "\n  \t \n[A]\n\r\n k=1 \n", {" |A||", " |A|k|1"}},
                      ParseCase{"LastLineWithoutLineEnd", "[A]\nk=1", {" |A||", " |A|k|1"}},
                      ParseCase{"BlanksAroundEqualsBelongToKeyAndValue", "[A]\nk = 1\n", {" |A||", " |A|k | 1"}},
                      ParseCase{"BlanksInsideBrackets", "[ A ]\n", {" | A ||"}},
                      ParseCase{"HeaderWithoutClosingBracket", "[Abc\nk=1\n", {" |Abc||", " |Abc|k|1"}},
                      ParseCase{"TextAfterClosingBracketDropped", "[A] tail\n", {" |A||"}},
                      ParseCase{"CommentedOutKey", "[A]\n#k=1\n", {" |A||", "#|A|k|1"}},
                      ParseCase{"CommentedOutKeyTrimmedAfterMark", "[A]\n;  k=1\n", {" |A||", ";|A|k|1"}},
                      ParseCase{"CommentedOutHeaderSetsSection", "[A]\n# [B]\nk=1\n", {" |A||", "#|B||", " |B|k|1"}},
                      ParseCase{"CommentLineIsNoEntry", "# just a note\n[A]\n", {" |A||"}},
                      ParseCase{"CommentWithBracketInsideStaysComment", "# see [A] below\n[A]\n", {" |A||"}},
                      ParseCase{"BracketInsideValueStaysValue",
                                "[A]\npath=/icc[v2]/out.icc\nk=1\n",
                                {" |A||", " |A|path|/icc[v2]/out.icc", " |A|k|1"}},
                      ParseCase{"OnlyFirstEqualsSplits", "[A]\nk=a=b\n", {" |A||", " |A|k|a=b"}},
                      ParseCase{"KeysBeforeAnyHeader", "k=1\n[A]\n", {" ||k|1", " |A||"}},
                      ParseCase{"StrayLineIsEmptyEntry", "[A]\ngarbage\nk=1\n", {" |A||", " |||", " |A|k|1"}},
                      ParseCase{"StrayLineAfterCommentDropped", "[A]\n# c\ngarbage\nk=1\n", {" |A||", " |A|k|1"}},
                      ParseCase{"Utf8ByteOrderMarkSkipped", "\xEF\xBB\xBF[A]\nk=1\n", {" |A||", " |A|k|1"}},
                      ParseCase{"Utf8Decoded", "[A]\nk=caf\xC3\xA9\n", {" |A||", " |A|k|caf\xC3\xA9"}},
                      // Not UTF-8: one byte per character (0xE9 is U+00E9, shown here in UTF-8).
                      ParseCase{"Latin1WhenNotUtf8", "[A]\nk=caf\xE9\n", {" |A||", " |A|k|caf\xC3\xA9"}},
                      ParseCase{"Latin1AfterByteOrderMark", "\xEF\xBB\xBF[A]\nk=\xFF\n", {" |A||", " |A|k|\xC3\xBF"}},
                      // Each line is decoded on its own: one 8-bit byte leaves the UTF-8 of the other lines alone.
                      ParseCase{"Latin1LineBeforeUtf8Line",
                                "[A]\nk=caf\xE9\np=/caf\xC3\xA9.icc\n",
                                {" |A||", " |A|k|caf\xC3\xA9", " |A|p|/caf\xC3\xA9.icc"}},
                      ParseCase{"Utf8LineBeforeLatin1Line",
                                "[A]\np=/\xE2\x82\xAC.icc\r\nk=\xB5\r\n",
                                {" |A||", " |A|p|/\xE2\x82\xAC.icc", " |A|k|\xC2\xB5"}},
                      ParseCase{
                          "Latin1SectionName", "[S\xE9]\nk=\xC3\xA9\n", {" |S\xC3\xA9||", " |S\xC3\xA9|k|\xC3\xA9"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Comment lines are trimmed, each ends in "\n" and they gather on the next entry; comments after
// the last entry belong to none and are lost.
TEST(IniParse, CommentsAttachToTheNextEntryAndTrailingCommentsVanish) {
  const IniContent content = CIniFile::Parse("# one\n  ; two  \n[A]\nk=1\n# last\n");
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(Narrow(content[0].comments), "# one\n; two\n");
  EXPECT_TRUE(content[1].comments.empty());
}

TEST(IniParse, NulAndControlBytesDoNotEndTheFile) {
  // The literal holds a NUL in its middle; building the string from the array's size less the
  // terminator keeps every byte after it.
  const char raw[] = "[A]\nk=1\0x\n\x01\x02=\x7f\nj=2\n";
  const std::string bytes(raw, sizeof raw - 1);
  const IniContent content = CIniFile::Parse(bytes);
  // The four entries are the header, k with the value "1\0x", the key made of the two control
  // bytes, and j.
  ASSERT_EQ(content.size(), 4u);
  EXPECT_EQ(content[1].value, std::u16string(u"1\0x", 3));
  EXPECT_EQ(Narrow(content[3].key), "j");
}

// Decoding is per line, so the Latin-1 comment line does not turn the next line's UTF-8 into
// Latin-1 characters.
TEST(IniParse, Latin1CommentLeavesTheNextEntryInUtf8) {
  const IniContent content = CIniFile::Parse("# r\xE9glages\n[A]\np=/caf\xC3\xA9.icc\n");
  ASSERT_EQ(content.size(), 2u);
  EXPECT_EQ(Narrow(content[0].comments), "# r\xC3\xA9glages\n");
  EXPECT_EQ(Narrow(content[1].value), "/caf\xC3\xA9.icc");
}

TEST(IniParse, SurrogatePairsAndLoneSurrogatesRoundTrip) {
  // Entry fields run as comments, mark, section, key, value; the value holds one surrogate pair
  // and one lone high surrogate.
  IniContent content{{u"", ' ', u"A", u"", u""}, {u"", ' ', u"A", u"k", u"\U0001F600 \xD800 x"}};
  const IniContent back = CIniFile::Parse(CIniFile::Serialize(content));
  ASSERT_EQ(back.size(), 2u);
  // The lone surrogate must survive Serialize and Parse unchanged, not be replaced or dropped.
  EXPECT_EQ(back[1].value, content[1].value);
}

TEST(IniParse, RandomBytesParseAndSettleAfterOneSave) {
  // Whatever a file holds, reading never fails, and a file that was saved once reads back to itself.
  const char raw[] = "[]=#; \t\r\nab\xC3\xA9\xED\xA0\xFF\xEF\xBB\xBF\0";
  // The alphabet mixes brackets, '=', both comment marks, blanks, line ends, UTF-8 pieces, a lead
  // byte for an encoded surrogate, 0xFF, a byte order mark and NUL; taking the size less one keeps
  // the NUL in.
  const std::string alphabet(raw, sizeof raw - 1);
  // A fixed seed makes every run draw the same 3000 inputs, and the round number printed on
  // failure finds the input again.
  std::mt19937 rng(12345);
  for (int round = 0; round < 3000; ++round) {
    // Lengths run from 0 to 199 bytes.
    std::string bytes(rng() % 200, '\0');
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    const std::string once = CIniFile::Serialize(CIniFile::Parse(bytes));
    // The first save may drop bytes, such as trailing comments and stray lines after a comment,
    // but after that a save must be a fixed point of Parse then Serialize.
    ASSERT_EQ(CIniFile::Serialize(CIniFile::Parse(once)), once) << round;
  }
}

// ----------------------------------------------------------------------------------------- Writing

TEST(IniSerialize, WritesMarkBracketsAndCrLf) {
  const IniContent content{
      {u"# c1\n# c2\n", ' ', u"A", u"", u""},
      {u"", ' ', u"A", u"k", u"v"},
      {u"", '#', u"A", u"old", u"1"},
      {u"", ';', u"B", u"", u""},
      {u"", ' ', u"", u"", u""},
  };
  // Every line begins with its entry's mark, so active lines start with a space; comments come
  // before their entry with "\n" turned into CRLF; an empty section is written as " []".
  EXPECT_EQ(CIniFile::Serialize(content), "# c1\r\n# c2\r\n [A]\r\n k=v\r\n#old=1\r\n;[B]\r\n []\r\n");
}

TEST(IniSerialize, WritesUtf8WithoutByteOrderMark) {
  const IniContent content{{u"", ' ', u"A", u"k", u"\u00e9"}};
  // An entry with no header entry before it is written as its key line alone, and no byte order
  // mark starts the output.
  EXPECT_EQ(CIniFile::Serialize(content), " k=\xC3\xA9\r\n");
}

TEST(IniFile, LoadThenSaveNormalisesTheFile) {
  TempDir dir;
  const auto file = dir / "p.ini";
  // Holds leading and blank lines, indentation, a comment before a commented-out key and a
  // trailing comment.
  WriteFileBytes(file, "\n  [A]  \n\t k=1\n\n# note\n#j=2\n# trailing\n");
  IniContent content;
  ASSERT_TRUE(CIniFile::Load(U16(file), content));
  ASSERT_TRUE(CIniFile::Save(U16(file), content));
  // Blanks vanish, "# note" stays as the comment of "#j=2", and the trailing comment is lost.
  EXPECT_EQ(ReadFileBytes(file), " [A]\r\n k=1\r\n# note\r\n#j=2\r\n");
}

// What stands under a file's name and how a load of it ends.
struct LoadCase {
  const char* name;
  std::function<void(const std::filesystem::path&)> make;  // creates the thing under the name
  IniLoadResult expected;
};

class LoadCheckTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadCheckTest, ReadsOnlyRegularFilesOfSaneSize) {
  TempDir dir;
  const auto path = dir / "p.ini";
  GetParam().make(path);
  // The content is filled first, so a failed load can be seen to leave it untouched.
  IniContent content{{u"", ' ', u"keep", u"", u""}};
  const IniLoadResult result = CIniFile::LoadChecked(U16(path), content);
  EXPECT_EQ(static_cast<int>(result), static_cast<int>(GetParam().expected));
  if (result == IniLoadResult::Loaded) {
    EXPECT_EQ(DescribeAll(content), (std::vector<std::string>{" |A||", " |A|k|1"}));
  } else {
    EXPECT_EQ(DescribeAll(content), std::vector<std::string>{" |keep||"});
  }
  // A file that is not loaded is not replaced by an update either.
  const bool updated = CIniFile::SetValue(u"k", u"2", u"A", U16(path));
  EXPECT_EQ(updated, result == IniLoadResult::Loaded);
}

// Builds a file of exactly size bytes: the 8 bytes of "[A]\nk=1\n", then size - 9 '#' characters
// and a final "\n"; for size 20 that is 8 + 11 + 1. The padding is one trailing comment, which
// Parse drops, so the entries stay those of the plain file. Size must be at least 9.
std::string KeyLinePaddedTo(size_t size) {
  std::string bytes = "[A]\nk=1\n";
  bytes += std::string(size - bytes.size() - 1, '#');
  return bytes + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, LoadCheckTest,
    ::testing::Values(
        LoadCase{"RegularFile", [](const auto& p) { WriteFileBytes(p, "[A]\nk=1\n"); }, IniLoadResult::Loaded},
        LoadCase{"LinkToRegularFile",
                 [](const auto& p) {
                   // The link's target is relative, so it is resolved in the link's own folder.
                   WriteFileBytes(p.parent_path() / "real.ini", "[A]\nk=1\n");
                   std::filesystem::create_symlink("real.ini", p);
                 },
                 IniLoadResult::Loaded},
        LoadCase{"FileOfTheLargestSize", [](const auto& p) { WriteFileBytes(p, KeyLinePaddedTo(kMaxIniFileBytes)); },
                 IniLoadResult::Loaded},
        LoadCase{"FileOneByteTooLarge", [](const auto& p) { WriteFileBytes(p, KeyLinePaddedTo(kMaxIniFileBytes + 1)); },
                 IniLoadResult::TooLarge},
        LoadCase{"HugeFile",
                 [](const auto& p) {
                   WriteFileBytes(p, "[A]\nk=1\n");
                   // resize_file extends the file with NUL bytes, so the few real bytes at its
                   // start do not change the result.
                   std::filesystem::resize_file(p, std::uintmax_t{64} << 20);  // one 64 MB line of NUL bytes
                 },
                 IniLoadResult::TooLarge},
        LoadCase{"Folder", [](const auto& p) { std::filesystem::create_directory(p); }, IniLoadResult::NotRegularFile},
        LoadCase{"Pipe", [](const auto& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, IniLoadResult::NotRegularFile},
        LoadCase{"LinkToDevice", [](const auto& p) { std::filesystem::create_symlink("/dev/zero", p); },
                 IniLoadResult::NotRegularFile},
        LoadCase{"Missing", [](const auto&) {}, IniLoadResult::CannotOpen},
        LoadCase{"DanglingLink", [](const auto& p) { std::filesystem::create_symlink("nowhere.ini", p); },
                 IniLoadResult::CannotOpen},
        LoadCase{"LoopingLink", [](const auto& p) { std::filesystem::create_symlink(p.filename(), p); },
                 IniLoadResult::CannotOpen}),
    [](const auto& info) { return std::string(info.param.name); });

// Here the name is the device itself, not a link to it, and both entry points refuse it.
TEST(IniFile, LoadOfTheDeviceItselfIsRefused) {
  IniContent content;
  EXPECT_EQ(static_cast<int>(CIniFile::LoadChecked(u"/dev/zero", content)),
            static_cast<int>(IniLoadResult::NotRegularFile));
  EXPECT_FALSE(CIniFile::Load(u"/dev/zero", content));
}

TEST(IniFile, LoadOfMissingFileOrFolderFailsAndKeepsContent) {
  TempDir dir;
  IniContent content{{u"", ' ', u"keep", u"", u""}};
  EXPECT_FALSE(CIniFile::Load(U16(dir / "missing.ini"), content));
  EXPECT_FALSE(CIniFile::Load(U16(dir.path()), content));
  ASSERT_EQ(content.size(), 1u);
  EXPECT_EQ(Narrow(content[0].section), "keep");
}

// An empty file is a successful load, and the content it replaces is cleared.
TEST(IniFile, EmptyFileLoadsAsEmptyList) {
  TempDir dir;
  WriteFileBytes(dir / "e.ini", "");
  IniContent content{{u"", ' ', u"x", u"", u""}};
  EXPECT_TRUE(CIniFile::Load(U16(dir / "e.ini"), content));
  EXPECT_TRUE(content.empty());
}

TEST(IniFile, SaveIntoMissingFolderFailsWithoutTrace) {
  TempDir dir;
  EXPECT_FALSE(CIniFile::Save(U16(dir / "no" / "p.ini"), {}));
  // Save creates no folders along the way.
  EXPECT_FALSE(std::filesystem::exists(dir / "no"));
}

TEST(IniFile, SaveOntoAFolderFailsAndLeavesIt) {
  TempDir dir;
  std::filesystem::create_directory(dir / "sub");
  EXPECT_FALSE(CIniFile::Save(U16(dir / "sub"), {{u"", ' ', u"A", u"", u""}}));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "sub"));
  // The only thing in the folder is "sub", so the failed save left no temporary file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(IniFile, SaveLeavesAReadOnlyFileAsItWas) {
  // An ordinary user who owns the folder and the file: the rename would succeed, so only the file's
  // missing write permission keeps it (root may write any file, hence the child as nobody).
  TempDir dir;
  const auto file = dir / "ro.ini";
  WriteFileBytes(file, " [A]\r\n");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read);
  // Both the folder and the file must belong to the ordinary user, or the child could fail for
  // lack of rights on the folder instead of the file.
  ASSERT_TRUE(ordinary_user::HandOver(dir.path()));
  ASSERT_TRUE(ordinary_user::HandOver(file));
  const std::u16string name = U16(file);
  // The lambda runs as the ordinary user and its int result is carried back, 1 when the value was
  // stored.
  const int stored = ordinary_user::Run([&] { return CIniFile::SetValue(u"k", u"1", u"A", name) ? 1 : 0; });
  EXPECT_EQ(stored, 0);
  EXPECT_EQ(ReadFileBytes(file), " [A]\r\n");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(IniFile, SaveThroughASymbolicLinkKeepsTheLink) {
  TempDir dir;
  WriteFileBytes(dir / "real.ini", " [A]\r\n");
  std::filesystem::create_symlink("real.ini", dir / "link.ini");
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"1", u"A", U16(dir / "link.ini")));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.ini"));
  // The update is written into the file the link points to, and the link stays a link.
  EXPECT_EQ(ReadFileBytes(dir / "real.ini"), " [A]\r\n k=1\r\n");
}

TEST(IniFile, SaveKeepsPermissionBits) {
  TempDir dir;
  const auto file = dir / "p.ini";
  WriteFileBytes(file, "");
  std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"1", u"A", U16(file)) || CIniFile::Save(U16(file), {}));
  // Masking with perms::all ignores every bit that is not a permission bit.
  EXPECT_EQ(std::filesystem::status(file).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

// ------------------------------------------------------------------------------ Look-up and update

class IniFileOnDisk : public ::testing::Test {
 protected:
  void Write(const std::string& bytes) { WriteFileBytes(path_, bytes); }
  std::string Read() const { return ReadFileBytes(path_); }
  std::u16string Name() const { return U16(path_); }

  // dir_ is declared before path_, so it is built first and path_ can be made from it.
  TempDir dir_;
  std::filesystem::path path_ = dir_ / "p.ini";
};

// A missing key, an empty value, a missing section and a missing file all give an empty string, so
// the caller cannot tell them apart.
TEST_F(IniFileOnDisk, GetValueTreatsMissingThingsAlike) {
  Write("[A]\nk=1\nempty=\n");
  EXPECT_EQ(Narrow(CIniFile::GetValue(u"k", u"A", Name())), "1");
  EXPECT_EQ(CIniFile::GetValue(u"empty", u"A", Name()), u"");
  EXPECT_EQ(CIniFile::GetValue(u"x", u"A", Name()), u"");
  EXPECT_EQ(CIniFile::GetValue(u"k", u"B", Name()), u"");
  EXPECT_EQ(CIniFile::GetValue(u"k", u"A", U16(dir_ / "missing.ini")), u"");
}

TEST_F(IniFileOnDisk, MatchingIsExactAndCaseSensitive) {
  Write("[A]\nk=1\n[ B ]\nj=2\n");
  EXPECT_EQ(CIniFile::GetValue(u"K", u"A", Name()), u"");
  EXPECT_EQ(CIniFile::GetValue(u"k", u"a", Name()), u"");
  // Section names are matched untrimmed: "[ B ]" is the section " B ", not "B".
  EXPECT_EQ(CIniFile::GetValue(u"j", u"B", Name()), u"");
  EXPECT_EQ(Narrow(CIniFile::GetValue(u"j", u" B ", Name())), "2");
  EXPECT_FALSE(CIniFile::SectionExists(u"B", Name()));
}

TEST_F(IniFileOnDisk, CommentedOutEntriesCountWhenAlone) {
  Write("#[A]\n#k=1\n");
  // With no active entries, the commented-out header and key are found as if they were active.
  EXPECT_TRUE(CIniFile::SectionExists(u"A", Name()));
  EXPECT_TRUE(CIniFile::KeyExists(u"k", u"A", Name()));
  EXPECT_EQ(Narrow(CIniFile::GetValue(u"k", u"A", Name())), "1");
}

TEST_F(IniFileOnDisk, ActiveEntryCountsBeforeCommentedOutOne) {
  Write("[A]\n#k=old\nk=new\n");
  // The active key is found even though the commented-out one comes first.
  EXPECT_EQ(Narrow(CIniFile::GetValue(u"k", u"A", Name())), "new");
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"set", u"A", Name()));
  EXPECT_EQ(Read(), " [A]\r\n#k=old\r\n k=set\r\n");
}

TEST_F(IniFileOnDisk, DuplicateKeysUseTheFirst) {
  Write("[A]\nk=1\nk=2\n");
  EXPECT_EQ(Narrow(CIniFile::GetValue(u"k", u"A", Name())), "1");
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"3", u"A", Name()));
  // Only the first of the duplicate keys is updated, and the second stays as it was.
  EXPECT_EQ(Read(), " [A]\r\n k=3\r\n k=2\r\n");
}

TEST_F(IniFileOnDisk, FindEntryCopiesTheEntryWithItsComments) {
  Write("[A]\n# about k\nk=1\n");
  // The result holds at most one copy, and it is empty when the key is missing.
  const IniContent found = CIniFile::FindEntry(u"k", u"A", Name());
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Narrow(found[0].comments), "# about k\n");
  EXPECT_EQ(Describe(found[0]), " |A|k|1");
  EXPECT_TRUE(CIniFile::FindEntry(u"x", u"A", Name()).empty());
}

TEST_F(IniFileOnDisk, NewKeysStandInReverseOrderUnderTheirSection) {
  ASSERT_TRUE(CIniFile::Create(Name()));
  for (const char16_t* key : {u"k1", u"k2", u"k3"}) ASSERT_TRUE(CIniFile::SetValue(key, u"v", u"S", Name()));
  ASSERT_TRUE(CIniFile::SetValue(u"x", u"1", u"T", Name()));
  ASSERT_TRUE(CIniFile::SetValue(u"k2", u"again", u"S", Name()));
  // A new key goes straight after its section header, so later keys stand before earlier ones; a
  // missing section is added at the end with its header, and updating an existing key keeps it in
  // place.
  EXPECT_EQ(Read(), " [S]\r\n k3=v\r\n k2=again\r\n k1=v\r\n [T]\r\n x=1\r\n");
}

TEST_F(IniFileOnDisk, SettingACommentedOutKeyKeepsItCommentedOut) {
  Write("[A]\n# about\n#k=1\n");
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"2", u"A", Name()));
  // The updated entry keeps its '#' mark and its comment.
  EXPECT_EQ(Read(), " [A]\r\n# about\r\n#k=2\r\n");
}

TEST_F(IniFileOnDisk, NewKeyGoesAfterACommentedOutHeader) {
  Write("#[A]\nj=1\n");
  ASSERT_TRUE(CIniFile::SetValue(u"k", u"2", u"A", Name()));
  // A commented-out header counts as the section, so the new key goes directly after it.
  EXPECT_EQ(Read(), "#[A]\r\n k=2\r\n j=1\r\n");
}

TEST_F(IniFileOnDisk, SetValueOnMissingFileFailsAndCreatesNothing) {
  EXPECT_FALSE(CIniFile::SetValue(u"k", u"1", u"A", Name()));
  // SetValue fails on a missing file and does not create it.
  EXPECT_FALSE(std::filesystem::exists(path_));
}

TEST_F(IniFileOnDisk, CreateEmptiesAnExistingFile) {
  Write("# comment\n[A]\nk=1\n");
  ASSERT_TRUE(CIniFile::Create(Name()));
  // The existing comment, header and key all vanish.
  EXPECT_EQ(Read(), "");
}

TEST(IniContentUpdate, PlacementInMemoryMatchesTheFile) {
  IniContent content;
  CIniFile::SetValueInContent(content, u"a", u"1", u"S");
  CIniFile::SetValueInContent(content, u"b", u"2", u"S");
  CIniFile::SetValueInContent(content, u"a", u"3", u"S");
  // The first two calls add the header and put b before a; the third updates a in place, so the
  // order is header, b, a.
  EXPECT_EQ(DescribeAll(content), (std::vector<std::string>{" |S||", " |S|b|2", " |S|a|3"}));
}

}  // namespace
