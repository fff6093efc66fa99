/*
 * Tests the platform helpers: number parsing from UTF-16, lossless UTF-8/UTF-16 conversion of file
 * names, bounded wide formatting, the UTF-16 text file and AtomicFile. The AtomicFile tests build
 * files, links, fifos and permissions in a temporary folder. They check that Create refuses what
 * may not be replaced and that only Commit replaces the target. They also check that a replacement
 * keeps mode, owner and group and that no temporary file is left. Tests needing an ordinary user
 * fork a child that drops root to uid and gid 65534.
 */
#include "common/platform.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <clocale>
#include <cmath>
#include <filesystem>
#include <random>

#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;

struct IntCase {
  std::u16string text;
  int32_t value;
};

TEST(WideToInt, FollowsTheRuntimeRules) {
  // The parse skips leading white space, takes a sign and then decimal digits up to the first
  // other character, and gives 0 when none follow. "0x10" stops at the x, "1.9" stops at the
  // point, and overflow saturates at INT_MAX or INT_MIN.
  const IntCase cases[] = {
      {u"42", 42},
      {u"  -17xyz", -17},
      {u"+8", 8},
      {u"abc", 0},
      {u"", 0},
      {u"4x", 4},
      {u"\t\n 12", 12},
      {u"99999999999", INT_MAX},
      {u"-99999999999", INT_MIN},
      {u"2147483647", INT_MAX},
      {u"-2147483648", INT_MIN},
      {u"1.9", 1},
      {u"0x10", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(WideToInt(c.text.c_str()), c.value) << Utf16ToUtf8(c.text);
}

TEST(WideToDouble, UsesThePointWhateverTheLocale) {
  // The German locale uses a decimal comma, so "3,5" reading as 3 shows only the point is taken.
  // The locale is reset to "C" only when the switch took effect.
  const char* previous = std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // may be missing; fine either way
  EXPECT_DOUBLE_EQ(WideToDouble(u"0.5"), 0.5);
  EXPECT_DOUBLE_EQ(WideToDouble(u" -1.25e2 rest"), -125.0);
  EXPECT_DOUBLE_EQ(WideToDouble(u"nothing"), 0.0);
  EXPECT_DOUBLE_EQ(WideToDouble(u"3,5"), 3.0);
  EXPECT_TRUE(std::isinf(WideToDouble(u"1e999")));
  if (previous) std::setlocale(LC_NUMERIC, "C");
}

TEST(Utf8Utf16, RoundTripsNamesWithSurrogatePairs) {
  // The name holds a two-byte é and a four-byte emoji, which becomes a surrogate pair in UTF-16.
  const std::string name = "caf\xC3\xA9-\xF0\x9F\x98\x80.jpg";
  const std::u16string wide = Utf8ToUtf16(name);
  EXPECT_EQ(wide, u"caf\u00E9-\U0001F600.jpg");
  EXPECT_EQ(Utf16ToUtf8(wide), name);
}

struct NameBytesCase {
  const char* name;
  std::string bytes;
  std::u16string wide;
};

// Bytes that are no UTF-8 become U+DC00 + byte and come back as themselves; a lone surrogate's
// three-byte form stands for it only where it writes back as the same bytes.
TEST(Utf8Utf16, MapsEveryByteStringLosslessly) {
  // "encoded_escape_unit" is escaped byte by byte because reading it as U+DCE9 would write back as
  // the single byte E9. "high_then_low" stays as six escapes because joining the pair would write
  // back as a four-byte sequence.
  const NameBytesCase cases[] = {
      {"latin1_name", "caf\xE9.jpg", u"caf\xDCE9.jpg"},
      {"lone_continuation",
       "\x80"
       "A",
       u"\xDC80"
       "A"},
      {"invalid_lead", "\xFF\xFE", u"\xDCFF\xDCFE"},
      {"overlong_slash", "\xC0\xAF", u"\xDCC0\xDCAF"},
      {"cut_by_ascii",
       "\xE2\x82"
       "A",
       u"\xDCE2\xDC82"
       "A"},
      {"cut_at_end", "a\xF0\x9F\x98", u"a\xDCF0\xDC9F\xDC98"},
      {"above_u10ffff", "\xF4\x90\x80\x80", u"\xDCF4\xDC90\xDC80\xDC80"},
      {"valid_kept", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", u"\u00E9\u20AC\U0001F600"},
      {"lone_high_surrogate", "\xED\xA0\x80 ", u"\xD800 "},
      {"lone_low_surrogate", "\xED\xB0\x80", u"\xDC00"},
      {"encoded_escape_unit", "\xED\xB3\xA9", u"\xDCED\xDCB3\xDCA9"},
      {"high_then_low", "\xED\xA0\x80\xED\xB0\x80", u"\xDCED\xDCA0\xDC80\xDC00"},
      {"high_then_invalid", "\xED\xA0\x80\xE9", u"\xDCED\xDCA0\xDC80\xDCE9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Utf8ToUtf16(c.bytes), c.wide);
    EXPECT_EQ(Utf16ToUtf8(c.wide), c.bytes);
  }
  // Each lone byte 0x80..0xFF maps to U+DC80..U+DCFF and back.
  for (int b = 0x80; b <= 0xFF; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_EQ(Utf8ToUtf16(one), std::u16string(1, static_cast<char16_t>(0xDC00 + b))) << b;
    EXPECT_EQ(Utf16ToUtf8(Utf8ToUtf16(one)), one) << b;
  }
}

TEST(Utf8Utf16, RandomByteStringsComeBackUnchanged) {
  // Bytes that start, continue, cut and combine sequences, surrogates and escapes included.
  const std::string alphabet("a/\x80\x9F\xA0\xB0\xB3\xBF\xC0\xC3\xE2\xED\xEF\xF0\xF4\xF8\xFF", 17);
  // The fixed seed repeats the same strings on every run, so a failure can be reproduced; lengths
  // run from 0 to 11 bytes.
  std::mt19937 rng(20261214);
  for (int round = 0; round < 20000; ++round) {
    std::string bytes(rng() % 12, '\0');
    for (char& c : bytes) c = alphabet[rng() % alphabet.size()];
    // ASSERT stops at the first string that does not come back, printed with its bytes escaped.
    ASSERT_EQ(Utf16ToUtf8(Utf8ToUtf16(bytes)), bytes) << testing::PrintToString(bytes);
  }
}

TEST(FormatWide, NeverWritesPastTheBuffer) {
  char16_t buffer[8];
  buffer[7] = u'#';
  // Size 7 holds six units plus the terminator, so "abcdef-12" is cut to "abcdef" and buffer[7]
  // keeps its '#'.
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
  // The file holds the BOM FF FE once, then A, é, LF and B as little-endian units, 10 bytes in
  // all. The appending Open adds no second BOM, and WriteUtf8 stores "B" as UTF-16.
  EXPECT_EQ(ReadFileBytes(dir / "log.res"), std::string("\xFF\xFE"
                                                        "A\0\xE9\0\n\0B\0",
                                                        10));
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
  // One entry left in the folder shows that no temporary file remains beside the target.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

  AtomicFile file;
  ASSERT_TRUE(file.Create(target.string()));
  std::fputs("new", file.Stream());
  ASSERT_TRUE(file.Commit());
  EXPECT_EQ(ReadFileBytes(target), "new");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

// Runs `body` in a child process as an ordinary user (nobody when the tests run as root) and returns
// its exit code; 121 when the child could not drop root.
template <typename Body>
int RunAsOrdinaryUser(Body body) {
  // The child leaves through _exit, so it runs none of the copied process's gtest or static
  // teardown. A failed fork, a failed wait or a child killed by a signal all give -1.
  const pid_t pid = fork();
  if (pid == 0) {
    // setgid comes first because after setuid the process may no longer change its group.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(121);
    _exit(body());
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A folder and a file in it that an ordinary user may use: given to nobody when running as root.
void GiveToOrdinaryUser(const fs::path& path) {
  if (geteuid() == 0) {
    ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0) << path;
  }
}

size_t EntriesIn(const fs::path& folder) {
  return static_cast<size_t>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

TEST(AtomicFile, RefusesAFileTheUserMayNotWrite) {
  TempDir dir;
  // Every permission bit on the folder leaves the file's own mode as the only reason to refuse.
  fs::permissions(dir.path(), fs::perms::all);  // the folder is writable: only the file says no
  const auto target = dir / "photo.jpg";
  testing_support::WriteFileBytes(target, "original");
  GiveToOrdinaryUser(target);
  fs::permissions(target, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  // 0 means refused with EACCES, 1 means Create succeeded, 2 means refused with another errno, and
  // 121 means root could not be dropped.
  const int result = RunAsOrdinaryUser([&] {
    AtomicFile file;
    if (file.Create(target.string())) return 1;
    return errno == EACCES ? 0 : 2;
  });
  EXPECT_EQ(result, 0);
  EXPECT_EQ(ReadFileBytes(target), "original");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// A file without any write permission bit is kept from the test's own user too (root, in CI, passes
// every access check); one whose owner alone may write is replaced by root as before.
TEST(AtomicFile, RefusesAFileNobodyMayWriteWhoeverRunsIt) {
  TempDir dir;
  struct Case {
    fs::perms mode;
    bool replaced;
  };
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const Case c : {Case{readOnly, false}, Case{readOnly | fs::perms::owner_write, true}}) {
    const auto target = dir / "photo.jpg";
    // Removing first makes the second case start from a fresh file whatever the first case left.
    fs::remove(target);
    testing_support::WriteFileBytes(target, "original");
    fs::permissions(target, c.mode);
    AtomicFile file;
    // errno is cleared so that only Create itself can have set EACCES.
    errno = 0;
    const bool created = file.Create(target.string());
    EXPECT_EQ(created, c.replaced);
    if (!created) {
      EXPECT_EQ(errno, EACCES);
      EXPECT_EQ(ReadFileBytes(target), "original");
      EXPECT_EQ(EntriesIn(dir.path()), 1u);
      continue;
    }
    std::fputs("new", file.Stream());
    ASSERT_TRUE(file.Commit());
    EXPECT_EQ(ReadFileBytes(target), "new");
  }
}

TEST(AtomicFile, ReplacedFileKeepsItsModeOwnerAndGroup) {
  TempDir dir;
  const auto target = dir / "photo.jpg";
  testing_support::WriteFileBytes(target, "original");
  GiveToOrdinaryUser(target);  // root's replacement keeps the user's ids
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);

  AtomicFile file;
  ASSERT_TRUE(file.Create(target.string()));
  std::fputs("new", file.Stream());
  ASSERT_TRUE(file.Commit());
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(ReadFileBytes(target), "new");
  // A new inode shows the name now points at a new file rather than one rewritten in place, yet
  // mode 0604 and both ids carried over.
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the name
  EXPECT_EQ(after.st_mode & 07777, 0604u);
  EXPECT_EQ(after.st_uid, before.st_uid);
  EXPECT_EQ(after.st_gid, before.st_gid);
}

TEST(AtomicFile, ReplacesTheFileAtTheEndOfSymbolicLinks) {
  TempDir dir;
  fs::create_directories(dir / "real");
  fs::create_directories(dir / "links");
  testing_support::WriteFileBytes(dir / "real" / "photo.jpg", "original");
  // The link targets are relative, so resolution must start from each link's own folder, not from
  // the working directory.
  fs::create_symlink("../real/photo.jpg", dir / "links" / "second");  // relative to the link's folder
  fs::create_symlink("second", dir / "links" / "first");              // a chain of two
  fs::create_symlink("../real/new.jpg", dir / "links" / "dangling");

  // The dangling link's target does not exist yet; Create makes it at the end of the link rather
  // than replacing the link.
  for (const char* link : {"first", "dangling"}) {
    SCOPED_TRACE(link);
    AtomicFile file;
    ASSERT_TRUE(file.Create((dir / "links" / link).string()));
    std::fputs(link, file.Stream());
    ASSERT_TRUE(file.Commit());
  }
  // The links themselves stay as they were; only the files they end at change.
  EXPECT_EQ(fs::read_symlink(dir / "links" / "first"), "second");
  EXPECT_EQ(fs::read_symlink(dir / "links" / "second"), "../real/photo.jpg");
  EXPECT_EQ(fs::read_symlink(dir / "links" / "dangling"), "../real/new.jpg");
  EXPECT_EQ(ReadFileBytes(dir / "real" / "photo.jpg"), "first");
  EXPECT_EQ(ReadFileBytes(dir / "real" / "new.jpg"), "dangling");
  EXPECT_EQ(EntriesIn(dir / "real"), 2u);  // no temporary file left beside the targets
  EXPECT_EQ(EntriesIn(dir / "links"), 3u);
}

TEST(AtomicFile, NeverReplacesWhatIsNoRegularFile) {
  TempDir dir;
  fs::create_directories(dir / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir / "pipe.jpg").c_str(), 0644), 0);
  // Two links that point at each other never resolve to a file.
  fs::create_symlink("loop-b", dir / "loop-a");
  fs::create_symlink("loop-a", dir / "loop-b");
  for (const char* name : {"folder.jpg", "pipe.jpg", "loop-a"}) {
    AtomicFile file;
    EXPECT_FALSE(file.Create((dir / name).string())) << name;
  }
  EXPECT_TRUE(fs::is_directory(dir / "folder.jpg"));
  EXPECT_TRUE(fs::is_fifo(dir / "pipe.jpg"));
  EXPECT_TRUE(fs::is_symlink(dir / "loop-a"));
  // Four entries remain: the folder, the fifo and both links, none replaced and no temporary file
  // added.
  EXPECT_EQ(EntriesIn(dir.path()), 4u);
}

TEST(AtomicFile, FailsInAMissingFolder) {
  AtomicFile file;
  // A parent folder that does not exist makes Create return false.
  EXPECT_FALSE(file.Create(std::string("/nonexistent-folder-quilmo/x.jpg")));
}

}  // namespace
