// The run's parameter file as the real program meets it: links that lead nowhere, a file it may not
// read, things that are no parameter file at all (a folder, a pipe, a device, a huge file) and a file
// that mixes 8-bit and UTF-8 lines. Whatever stands under the name is never replaced.
#include <gtest/gtest.h>
#include <lcms2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "e2e/hostile_files.h"
#include "e2e/result_log.h"
#include "e2e/run_helpers.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ReadUtf16File;
using testing_support::RunQuilmo;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

class ParameterFileRun : public ::testing::Test {
 protected:
  void SetUp() override { WriteFileBytes(dir_ / "a.jpg", hostile::ValidJpeg()); }

  // Enhances a.jpg with `-p params`, saving it as a_quilmo.jpg.
  testing_support::ProcessResult Run(const std::string& params) const {
    return RunQuilmo({"-p", params, "-s", "-f", "a.jpg"}, dir_.path());
  }

  // The statuses of the log's image lines.
  std::vector<int> Statuses() const {
    std::vector<int> statuses;
    for (const auto& line : e2e::ReadResultLines(dir_ / "Images.res")) statuses.push_back(line.status);
    return statuses;
  }

  TempDir dir_;
};

// ------------------------------------------------------------------- Links that lead nowhere

struct LinkCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> links;  // link name, target
};

class NowhereLinkTest : public ParameterFileRun, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(NowhereLinkTest, RunTakesTheEngineDefaultsAndKeepsTheLink) {
  for (const auto& [link, target] : GetParam().links) fs::create_symlink(target, dir_ / link);
  const auto result = Run("params.ini");
  EXPECT_EQ(result.exitCode, 0) << result.output;
  EXPECT_EQ(Statuses(), std::vector<int>{0});
  for (const auto& [link, target] : GetParam().links) {
    EXPECT_TRUE(fs::is_symlink(dir_ / link)) << link;
    EXPECT_EQ(fs::read_symlink(dir_ / link), target) << link;
  }
  EXPECT_FALSE(fs::exists(dir_ / "nowhere.ini"));
  // Nothing but the image, its result and the log joined the links.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), {}),
            static_cast<std::ptrdiff_t>(GetParam().links.size() + 3));
}

INSTANTIATE_TEST_SUITE_P(Links, NowhereLinkTest,
                         ::testing::Values(LinkCase{"Dangling", {{"params.ini", "nowhere.ini"}}},
                                           LinkCase{"DanglingIntoMissingFolder", {{"params.ini", "no/where.ini"}}},
                                           LinkCase{"LoopingOnItself", {{"params.ini", "params.ini"}}},
                                           LinkCase{"LoopingPair",
                                                    {{"params.ini", "other.ini"}, {"other.ini", "params.ini"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------ A file it may not read

TEST_F(ParameterFileRun, FileThatMayNotBeReadIsNeitherReadNorReplaced) {
  // The run is an ordinary user who may write the file and its folder but not read the file.
  const fs::path params = dir_ / "params.ini";
  const std::string bytes = "[Other]\nJpegComprQuality=5\n";
  WriteFileBytes(params, bytes);
  fs::permissions(dir_.path(), fs::perms::all);
  fs::permissions(params, fs::perms::owner_write);
  e2e::Limits limits;
  limits.asNobody = ::geteuid() == 0;
  if (limits.asNobody) {
    ASSERT_EQ(::chown(params.c_str(), 65534, 65534), 0);
  }
  const e2e::Ended ended = e2e::RunLimited({"-p", params.string(), "-s", "-f", "a.jpg"}, dir_.path(), limits);
  EXPECT_TRUE(ended.Exited(0)) << "wait status " << ended.waitStatus;
  EXPECT_EQ(Statuses(), std::vector<int>{0});
  fs::permissions(params, fs::perms::owner_read, fs::perm_options::add);
  EXPECT_EQ(ReadFileBytes(params), bytes);
  EXPECT_EQ(fs::status(params).permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// ------------------------------------------------------------- Things that are no parameter file

struct RefusedCase {
  const char* name;
  std::function<void(const fs::path&)> make;  // creates the thing under the name
  std::string given;                          // the -p argument; "" for the made thing
  const char* reason;
};

class RefusedFileTest : public ParameterFileRun, public ::testing::WithParamInterface<RefusedCase> {};

// What a thing looks like from outside: its kind, inode, size, modification time and first bytes, or
// its folder entries.
std::string Describe(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return "missing";
  std::string text = std::to_string(st.st_mode) + " inode " + std::to_string(st.st_ino);
  if (S_ISLNK(st.st_mode)) return text + " -> " + fs::read_symlink(path).string();
  if (S_ISDIR(st.st_mode)) return text + " entries " + std::to_string(std::distance(fs::directory_iterator(path), {}));
  if (S_ISREG(st.st_mode)) {
    std::string head(64, '\0');
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file) {
      head.resize(std::fread(head.data(), 1, head.size(), file));
      std::fclose(file);
    }
    return text + " size " + std::to_string(st.st_size) + " modified " + std::to_string(st.st_mtim.tv_sec) + "." +
           std::to_string(st.st_mtim.tv_nsec) + " " + head;
  }
  return text;
}

TEST_P(RefusedFileTest, RunEndsWithItsMessageAndLeavesItUntouched) {
  const fs::path made = dir_ / "params.ini";
  GetParam().make(made);
  const std::string given = GetParam().given.empty() ? made.string() : GetParam().given;
  const std::string before = Describe(given);

  const auto result = Run(given);
  EXPECT_EQ(result.exitCode, 255) << result.output;
  const std::string message = "Error reading parameter file (" + given + "): " + GetParam().reason + "\n";
  EXPECT_NE(result.output.find(message), std::string::npos) << result.output;
  const std::string log = ReadUtf16File(dir_ / "Images.res");
  EXPECT_EQ(log.substr(log.size() - std::min(log.size(), message.size())), message) << log;
  EXPECT_EQ(log.rfind("QUILMO Image Enhancement\n", 0), 0u) << log;
  EXPECT_EQ(log.find("START_IMAGES"), std::string::npos) << "no image is processed";
  EXPECT_FALSE(fs::exists(dir_ / "a_quilmo.jpg"));
  EXPECT_EQ(Describe(given), before);
}

std::string JustTooLarge() {
  std::string bytes = "[Other]\nJpegComprQuality=5\n# ";
  bytes.resize((size_t{1} << 20) + 1, 'x');
  return bytes;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedFileTest,
    ::testing::Values(RefusedCase{"Folder", [](const fs::path& p) { fs::create_directory(p); }, "",
                                  "it is not a regular file"},
                      RefusedCase{"Pipe", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }, "",
                                  "it is not a regular file"},
                      RefusedCase{"LinkToDevice", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "",
                                  "it is not a regular file"},
                      RefusedCase{"Device", [](const fs::path&) {}, "/dev/zero", "it is not a regular file"},
                      RefusedCase{"OneByteTooLarge", [](const fs::path& p) { WriteFileBytes(p, JustTooLarge()); }, "",
                                  "it is larger than 1048576 bytes"},
                      RefusedCase{"OneLineOf64MB",
                                  [](const fs::path& p) {
                                    WriteFileBytes(p, "[Other]\nJpegComprQuality=5\nx=");
                                    fs::resize_file(p, std::uintmax_t{64} << 20);
                                  },
                                  "", "it is larger than 1048576 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// ------------------------------------------------------------------------ Mixed 8-bit and UTF-8

TEST_F(ParameterFileRun, EightBitLineLeavesAUtf8ProfilePathUsable) {
  // A comment saved in an 8-bit encoding above a profile path in UTF-8: the path still names its file.
  const fs::path folder = dir_ / "profils caf\xC3\xA9";
  fs::create_directories(folder);
  cmsHPROFILE profile = cmsCreate_sRGBProfile();
  ASSERT_NE(profile, nullptr);
  const bool saved = cmsSaveProfileToFile(profile, (folder / "sortie.icc").c_str());
  cmsCloseProfile(profile);
  ASSERT_TRUE(saved);
  WriteFileBytes(dir_ / "params.ini",
                 "# r\xE9glages d'\xE9t\xE9\n[ICCProfiles]\nOutputProfileMode=2\nOutputProfilePath=" +
                     (folder / "sortie.icc").string() + "\n[Other]\nJpegComprQuality=90\n");
  const auto result = Run("params.ini");
  EXPECT_EQ(result.exitCode, 0) << result.output << ReadUtf16File(dir_ / "Images.res");
  EXPECT_EQ(Statuses(), std::vector<int>{0});
  EXPECT_TRUE(fs::exists(dir_ / "a_quilmo.jpg"));
}

}  // namespace
