// Writes to a UTF-16 text file that fail (a full device, the file-size limit) are noticed at the
// flush and at the close, with the system's error number.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "common/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::TempDir;

TEST(Utf16TextFileWriteError, FullDeviceIsNoticedAtTheFlushAndStaysAfterTheClose) {
  Utf16TextFile file;
  ASSERT_TRUE(file.Open(u"/dev/full", false));
  file.Write(u"START_IMAGES\n");
  EXPECT_FALSE(file.Flush());
  EXPECT_EQ(file.WriteError(), ENOSPC);
  file.Write(u"more\n");
  EXPECT_FALSE(file.Close());
  EXPECT_EQ(file.WriteError(), ENOSPC);

  // A file that takes everything reports no error, also after a failed one.
  TempDir dir;
  const std::u16string name = Utf8ToUtf16((dir / "ok.res").string());
  ASSERT_TRUE(file.Open(name.c_str(), false));
  file.Write(u"line\n");
  EXPECT_TRUE(file.Flush());
  EXPECT_TRUE(file.Close());
  EXPECT_EQ(file.WriteError(), 0);
}

TEST(Utf16TextFileWriteError, FileSizeLimitIsNoticedAtTheClose) {
  TempDir dir;
  const std::u16string name = Utf8ToUtf16((dir / "cut.res").string());
  // The limit and the ignored signal apply to this process for the length of the test only.
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  const rlimit small{64, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  Utf16TextFile file;
  const bool opened = file.Open(name.c_str(), false);
  file.Write(std::u16string(100, u'x'));  // 2 + 200 bytes: stays in the stream's buffer
  const bool closed = file.Close();
  setrlimit(RLIMIT_FSIZE, &saved);
  std::signal(SIGXFSZ, oldHandler);

  ASSERT_TRUE(opened);
  EXPECT_FALSE(closed);
  EXPECT_EQ(file.WriteError(), EFBIG);
  EXPECT_LE(ReadFileBytes(dir / "cut.res").size(), 64u);
}

}  // namespace
