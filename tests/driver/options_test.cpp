// The command line, run as a real process: every failure of the option table with its message and
// exit code (-1 and -2 reach the shell as 255 and 254), and the accepted forms.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

using testing_support::RunQuilmo;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

constexpr const char* kBanner = "QUILMO Image Enhancement\n";

struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  int exitCode;
  std::string expectedTail;  // what the output ends with
  bool banner;               // printed before the failure
};

class CommandLineTest : public ::testing::TestWithParam<CommandCase> {};

TEST_P(CommandLineTest, MessageAndExitCode) {
  const auto& c = GetParam();
  TempDir dir;
  const auto result = RunQuilmo(c.args, dir.path());
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  ASSERT_GE(result.output.size(), c.expectedTail.size()) << result.output;
  EXPECT_EQ(result.output.substr(result.output.size() - c.expectedTail.size()), c.expectedTail);
  EXPECT_EQ(result.output.rfind(kBanner, 0) == 0, c.banner) << result.output;
}

INSTANTIATE_TEST_SUITE_P(
    Failures, CommandLineTest,
    ::testing::Values(
        CommandCase{"no_dash", {"photo.jpg", "-f", "x.jpg"}, 254, "incorrect parameter (3) 'photo.jpg'\r\n", false},
        CommandCase{"dash_inside", {"my-photo.jpg"}, 254, "incorrect parameter (1) 'my-photo.jpg'\r\n", false},
        CommandCase{"dash_alone", {"-"}, 254, "incorrect parameter (1) '-'\r\n", false},
        CommandCase{"unknown_letter", {"-q"}, 254, "incorrect parameter (2) '-q'\r\n", false},
        CommandCase{"double_dash_alone", {"--"}, 254, "incorrect parameter (2) '--'\r\n", false},
        CommandCase{"long_option_case", {"--Help"}, 254, "incorrect parameter (2) '--Help'\r\n", false},
        CommandCase{"threads_not_a_number", {"-T", "abc"}, 254, "incorrect or missing parameter value(2) '-T'\r\n", false},
        CommandCase{"debug_negative", {"-d", "-3"}, 254, "incorrect or missing parameter value(2) '-d'\r\n", false},
        CommandCase{"value_missing", {"-l"}, 254, "incorrect or missing parameter value(2) '-l'\r\n", false},
        CommandCase{"value_is_option", {"-b", "-s"}, 254, "incorrect or missing parameter value(2) '-b'\r\n", false},
        CommandCase{"help", {"-h", "-q"}, 255, "-h\tshows this help info\r\n", true},
        CommandCase{"long_help", {"--help"}, 255, "-h\tshows this help info\r\n", true},
        CommandCase{"no_images", {"-s"}, 255, "No images specified\n", true},
        CommandCase{"list_wrong_extension", {"-l", "list.txt"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{"list_upper_extension", {"-l", "list.LST"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{"list_without_dot", {"-l", "list"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{"list_missing", {"-l", "missing.lst"}, 255, "Image list file missing.lst not found\n", true},
        CommandCase{"dest_too_long", {"-b", std::string(259, 'd')}, 255, "dest path too long\n", false},
        CommandCase{"version_short", {"-v", "-q"}, 0, "\r\n", false},
        CommandCase{"version_long", {"--version"}, 0, "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CommandLine, VersionPrintsOnlyTheVersionText) {
  const auto result = RunQuilmo({"-v"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.rfind("QUILMO", 0), 0u);
  EXPECT_EQ(result.output.find(kBanner), std::string::npos);
}

TEST(CommandLine, UsageTextIsComplete) {
  const auto result = RunQuilmo({"-h"});
  for (const char* line : {"-f\tenhance all image file immediately following the -f option.\r\n\toption has to be last on command line\r\n",
                           "-l\tuse image list in file following the -l option\r\n",
                           "\r\none or more options can be specified\r\n",
                           "-T\tuse number of threads as defined in option following -T\r\n",
                           "-x\texperimental\r\n"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line;
}

TEST(CommandLine, OptionAfterFilesIsAnImageName) {
  TempDir dir;
  // -x after -f is a second image name, and -l before -f does not open its list.
  const auto result = RunQuilmo({"-l", "absent.lst", "-f", "a.jpg", "-x"}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(CommandLine, ThreadsValueWithTrailingTextIsAccepted) {
  TempDir dir;
  const auto result = RunQuilmo({"-T", "4x", "-f"}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(CommandLine, ListFileIsFoundAndOpened) {
  TempDir dir;
  WriteFileBytes(dir / "day1.lst", "");
  const auto result = RunQuilmo({"-l", "day1.lst"}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(CommandLine, RunWithoutArgumentsLooksForImagesLst) {
  TempDir dir;
  auto result = RunQuilmo({}, dir.path());
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.output.find("Image list file Images.lst not found\n"), std::string::npos);
  WriteFileBytes(dir / "Images.lst", "");
  result = RunQuilmo({}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

}  // namespace
