// Saving over existing files, run through the real program: -i never replaces a file its user may
// not write and keeps the permission bits (and, run by root, the owner) of the files it replaces;
// a photo reached through a symbolic link is replaced at the link's target and the link stays; a
// run ended by SIGINT or SIGTERM in the middle of a save, or writing past the file-size limit,
// leaves no temporary file; and names that are no valid UTF-8 are read and saved under their own
// bytes.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/load_helpers.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr uid_t kNobody = 65534;

struct ImageKind {
  const char* extension;
  std::string (*make)();
  const char* savePrefix;  // the start of the message of a save that cannot open its file
};

const ImageKind kKinds[] = {
    {".jpg", [] { return hostile::ValidJpeg(64, 48); }, "Error in fopen when saving image "},
    {".tif", [] { return hostile::ValidTiff(40, 24); }, "Error saving tiff image "},
    {".png", [] { return hostile::ValidPng(40, 24); }, "Error saving png image "},
};

bool IsTempName(const std::string& name) {
  return name.size() > 5 && name[0] == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0;
}

std::vector<std::string> EntriesOf(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  return names;
}

class SaveInPlace : public ::testing::Test {
 protected:
  void SetUp() override {
    images_ = dir_ / "images";
    fs::create_directories(images_);
    std::ofstream(dir_ / "KoEnhance.ini").close();
    // An ordinary user may write the folders; whether it may write a file is the file's own affair.
    fs::permissions(dir_.path(), fs::perms::all);
    fs::permissions(images_, fs::perms::all);
  }

  // Writes `bytes` as images/`name` with the given mode, owned by nobody when the tests run as root.
  fs::path AddImage(const std::string& name, const std::string& bytes, fs::perms mode) {
    const fs::path path = images_ / name;
    fs::remove(path);
    WriteFileBytes(path, bytes);
    if (geteuid() == 0) {
      EXPECT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
    }
    fs::permissions(path, mode);
    return path;
  }

  // Runs the program on the list of `files` with `options`; returns the result lines.
  std::vector<e2e::ResultLine> RunList(const std::vector<fs::path>& files, std::vector<std::string> options,
                                       const e2e::Limits& limits) {
    std::ofstream list(dir_ / "images.lst", std::ios::binary);
    for (const auto& file : files) list << file.string() << "\n";
    list.close();
    options.insert(options.end(), {"-p", (dir_ / "KoEnhance.ini").string(), "-l", (dir_ / "images.lst").string()});
    const e2e::Ended ended = e2e::RunLimited(options, dir_.path(), limits);
    EXPECT_TRUE(ended.Exited(0)) << "wait status " << ended.waitStatus;
    return e2e::ReadResultLines(dir_ / "images.res");
  }

  TempDir dir_;
  fs::path images_;
};

// -i over files their owner made read-only (mode 444, no write bit for anyone): each save fails with
// -6 and its writer's usual message naming the file (never a temporary one), and every file stays as
// it was; run by an ordinary user, and by root too, whom the access check would let write them.
TEST_F(SaveInPlace, ReadOnlyFilesAreNotReplaced) {
  const fs::perms readOnly = fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read;
  for (const bool engineCodecs : {false, true})
    for (const bool asRunner : {false, true}) {
      SCOPED_TRACE(std::string(engineCodecs ? "-x" : "own codecs") +
                   (asRunner ? ", as the test's user" : ", as an ordinary user"));
      std::vector<fs::path> files;
      std::vector<std::string> originals;
      for (const auto& kind : kKinds) {
        originals.push_back(kind.make());
        files.push_back(AddImage(std::string("ro") + kind.extension, originals.back(), readOnly));
      }
      e2e::Limits limits;
      limits.asNobody = !asRunner && geteuid() == 0;  // an ordinary user may not write such a file anyway
      std::vector<std::string> options = {"-i"};
      if (engineCodecs) options.push_back("-x");
      const auto lines = RunList(files, options, limits);
      ASSERT_EQ(lines.size(), files.size());
      for (size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i].string());
        EXPECT_EQ(ReadFileBytes(files[i]), originals[i]);
        if (engineCodecs) {
          // The engine-codec saver fails with one status; its message names the file and the reason.
          EXPECT_EQ(lines[i].status, -1);
          EXPECT_EQ(lines[i].message, "Error saving image file " + files[i].string() + ": Permission denied ");
          continue;
        }
        EXPECT_EQ(lines[i].status, -6);
        EXPECT_EQ(lines[i].message.rfind(kKinds[i].savePrefix + files[i].string(), 0), 0u) << lines[i].message;
        EXPECT_EQ(lines[i].message.find(".tmp"), std::string::npos) << lines[i].message;
      }
      EXPECT_EQ(EntriesOf(images_).size(), files.size()) << "a temporary file was left behind";
    }
}

// A replaced file keeps its permission bits; replaced by root, also its owner and group.
TEST_F(SaveInPlace, ReplacedFilesKeepModeAndOwner) {
  const fs::perms modes[] = {
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read,                          // 0604
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read,                           // 0640
      fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write,  // 0660
  };
  std::vector<fs::path> files;
  std::vector<std::string> originals;
  std::vector<struct stat> before;
  for (size_t i = 0; i < std::size(kKinds); ++i) {
    originals.push_back(kKinds[i].make());
    files.push_back(AddImage(std::string("rw") + kKinds[i].extension, originals.back(), modes[i]));
    struct stat st {};
    ASSERT_EQ(::stat(files.back().c_str(), &st), 0);
    before.push_back(st);
  }
  const auto lines = RunList(files, {"-i"}, e2e::Limits());
  ASSERT_EQ(lines.size(), files.size());
  ImgfileIO io;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(files[i].string());
    EXPECT_EQ(lines[i].status, 0) << lines[i].message;
    EXPECT_NE(ReadFileBytes(files[i]), originals[i]);
    EXPECT_EQ(e2e::Load(io, files[i], false).status, 0);
    struct stat after {};
    ASSERT_EQ(::stat(files[i].c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, before[i].st_mode & 07777);
    EXPECT_EQ(after.st_uid, before[i].st_uid);
    EXPECT_EQ(after.st_gid, before[i].st_gid);
  }
}

// -i on a photo reached through a symbolic link replaces the link's target in its own folder; the
// link stays a link to it.
TEST_F(SaveInPlace, LinkedPhotoIsReplacedAtItsTarget) {
  fs::create_directories(dir_ / "real");
  for (const bool engineCodecs : {false, true}) {
    SCOPED_TRACE(engineCodecs ? "-x" : "own codecs");
    const std::string original = hostile::ValidJpeg(64, 48);
    WriteFileBytes(dir_ / "real" / "photo.jpg", original);
    fs::remove(images_ / "link.jpg");
    fs::create_symlink("../real/photo.jpg", images_ / "link.jpg");
    std::vector<std::string> options = {"-i"};
    if (engineCodecs) options.push_back("-x");
    const auto lines = RunList({images_ / "link.jpg"}, options, e2e::Limits());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].status, 0) << lines[0].message;
    ASSERT_TRUE(fs::is_symlink(images_ / "link.jpg"));
    EXPECT_EQ(fs::read_symlink(images_ / "link.jpg"), "../real/photo.jpg");
    EXPECT_NE(ReadFileBytes(dir_ / "real" / "photo.jpg"), original);
    ImgfileIO io;
    EXPECT_EQ(e2e::Load(io, dir_ / "real" / "photo.jpg", false).status, 0);
    EXPECT_EQ(EntriesOf(images_), std::vector<std::string>{"link.jpg"});
    EXPECT_EQ(EntriesOf(dir_ / "real"), std::vector<std::string>{"photo.jpg"});
  }
}

// Names are bytes: a Latin-1 name (0xE9, no valid UTF-8) is found, saved with the suffix under its
// own bytes, and shown in the result log as it is, from the command line and from a list file, with
// the program's codecs and the engine's.
struct NameCase {
  const char* name;
  bool listMode;
  bool engineCodecs;
};

void PrintTo(const NameCase& c, std::ostream* os) { *os << c.name; }

class ByteNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(ByteNames, LatinOneNameIsReadAndSavedUnderItsOwnBytes) {
  TempDir dir;
  std::ofstream(dir / "KoEnhance.ini").close();
  const std::string stem = "caf\xE9 \xC3\xA9t\xE9";  // Latin-1 and UTF-8 in one name
  const std::vector<std::pair<std::string, std::string>> images = {
      {stem + ".jpg", hostile::ValidJpeg(64, 48)},
      {stem + ".tif", hostile::ValidTiff(40, 24)},
  };
  std::vector<std::string> args = {"-p", (dir / "KoEnhance.ini").string(), "-s"};
  if (GetParam().engineCodecs) args.push_back("-x");
  std::ofstream list(dir / "names.lst", std::ios::binary);
  for (const auto& [name, bytes] : images) {
    WriteFileBytes(dir / name, bytes);
    list << (dir / name).string() << "\n";
  }
  list.close();
  if (GetParam().listMode) {
    args.insert(args.end(), {"-l", (dir / "names.lst").string()});
  } else {
    args.push_back("-f");
    for (const auto& image : images) args.push_back((dir / image.first).string());
  }
  ASSERT_TRUE(e2e::RunLimited(args, dir.path(), e2e::Limits()).Exited(0));

  const auto lines = e2e::ReadResultLines(dir / (GetParam().listMode ? "names.res" : "Images.res"));
  ASSERT_EQ(lines.size(), images.size());
  ImgfileIO io;
  for (size_t i = 0; i < images.size(); ++i) {
    const fs::path source = dir / images[i].first;
    const fs::path output = dir / (stem + "_quilmo" + source.extension().string());
    SCOPED_TRACE(testing::PrintToString(output.string()));
    EXPECT_EQ(lines[i].status, 0) << lines[i].message;
    EXPECT_EQ(lines[i].source, source.string());
    EXPECT_EQ(lines[i].output, output.string());
    EXPECT_EQ(ReadFileBytes(source), images[i].second);
    EXPECT_EQ(e2e::Load(io, output, false).status, 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, ByteNames,
                         ::testing::Values(NameCase{"Files", false, false}, NameCase{"List", true, false},
                                           NameCase{"FilesEngineCodecs", false, true},
                                           NameCase{"ListEngineCodecs", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A run ended by SIGTERM or SIGINT while a save is in progress removes that save's temporary file
// and ends by the signal. The run is stopped (SIGSTOP) as soon as a temporary file appears; the
// signal is sent only when the file is still there, so a save is always caught in progress.
class EndedBySignal : public ::testing::TestWithParam<int> {};

TEST_P(EndedBySignal, SaveInProgressLeavesNoTemporaryFile) {
  const int signalNumber = GetParam();
  TempDir dir;
  const fs::path images = dir / "images";
  fs::create_directories(images);
  std::ofstream(dir / "KoEnhance.ini").close();
  std::vector<std::pair<fs::path, std::string>> originals;
  std::ofstream list(dir / "big.lst", std::ios::binary);
  for (int i = 0; i < 8; ++i) {
    const fs::path path = images / ("big" + std::to_string(i) + (i % 2 ? ".png" : ".jpg"));
    originals.emplace_back(path, i % 2 ? hostile::ValidPng(1600, 1200) : hostile::ValidJpeg(2400, 1800));
    WriteFileBytes(path, originals.back().second);
    list << path.string() << "\n";
  }
  list.close();

  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, images.c_str(), IN_CREATE), 0);
  const pid_t pid = e2e::StartLimited({"-i", "-p", (dir / "KoEnhance.ini").string(), "-l", (dir / "big.lst").string()},
                                      dir.path(), e2e::Limits());
  ASSERT_GT(pid, 0);

  int waitStatus = 0;
  bool ended = false;
  std::string caught;
  while (!ended && caught.empty()) {
    pollfd ready{watch, POLLIN, 0};
    if (poll(&ready, 1, 50) <= 0) {
      ended = waitpid(pid, &waitStatus, WNOHANG) == pid;  // the run may have ended meanwhile
      continue;
    }
    alignas(inotify_event) char buffer[4096];
    const ssize_t n = read(watch, buffer, sizeof buffer);
    for (ssize_t at = 0; at < n && !ended && caught.empty();) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      const std::string name = event->len ? event->name : "";
      if (!IsTempName(name)) continue;
      kill(pid, SIGSTOP);
      if (waitpid(pid, &waitStatus, WUNTRACED) != pid || !WIFSTOPPED(waitStatus)) {
        ended = true;
        break;
      }
      // Stopped: nothing changes now. Still there means the save is in progress.
      if (fs::exists(images / name)) {
        caught = name;
        kill(pid, signalNumber);
      }
      kill(pid, SIGCONT);
    }
  }
  close(watch);
  ASSERT_FALSE(caught.empty()) << "the run ended before a save was caught in progress";
  ASSERT_EQ(waitpid(pid, &waitStatus, 0), pid);

  EXPECT_TRUE(WIFSIGNALED(waitStatus) && WTERMSIG(waitStatus) == signalNumber) << "wait status " << waitStatus;
  for (const auto& name : EntriesOf(images)) EXPECT_FALSE(IsTempName(name)) << "left behind: " << name;
  ImgfileIO io;
  for (const auto& [path, bytes] : originals) {
    if (ReadFileBytes(path) != bytes) {
      EXPECT_EQ(e2e::Load(io, path, false).status, 0) << path;  // replaced only by a complete image
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, EndedBySignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "Term" : "Int"); });

// A new parameter file cut by the file-size limit: the write fails (SIGXFSZ does not end the run),
// no temporary file and no partial parameter file remain, and the images are still processed.
TEST(ParameterFileOverSizeLimit, WriteFailsCleanly) {
  TempDir dir;
  WriteFileBytes(dir / "photo.jpg", hostile::ValidJpeg(16, 16));
  e2e::Limits limits;
  limits.fileSizeBytes = 1024;      // less than a parameter file of defaults
  limits.ignoreSizeSignal = false;  // the program must not die of SIGXFSZ on its own
  const e2e::Ended ended =
      e2e::RunLimited({"-p", (dir / "new.ini").string(), "-f", (dir / "photo.jpg").string()}, dir.path(), limits);
  EXPECT_TRUE(ended.Exited(0)) << "wait status " << ended.waitStatus;
  EXPECT_FALSE(fs::exists(dir / "new.ini"));
  for (const auto& name : EntriesOf(dir.path())) EXPECT_FALSE(IsTempName(name)) << "left behind: " << name;
  EXPECT_TRUE(fs::exists(dir / "Images.res"));
}

}  // namespace
