// The command line, run as a real process: every failure of the option table with its message and
// exit code (-1 and -2 reach the shell as 255 and 254), the accepted forms and the whole usage text;
// and parsed in this process: the run state each option sets.
#include "driver/options.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "support/test_support.h"

namespace {

using testing_support::RunQuilmo;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// MessageAndExitCode treats output as starting with the banner only when this exact line sits at
// offset 0. Any other position does not count.
constexpr const char* kBanner = "QUILMO Image Enhancement\n";

// One process run: the arguments after the program name, the exit status, the text the combined
// output must end with, and whether it must start with kBanner.
struct CommandCase {
  const char* name;
  std::vector<std::string> args;
  // This is the status as the process result reports it. In these cases 254 goes with value
  // errors, 255 with help and list failures, and 0 with version output.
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
  // This must be an ASSERT so the test stops here. The substr below subtracts sizes as size_t, and
  // a short output would wrap around and make substr throw.
  ASSERT_GE(result.output.size(), c.expectedTail.size()) << result.output;
  EXPECT_EQ(result.output.substr(result.output.size() - c.expectedTail.size()), c.expectedTail);
  // rfind with start 0 only tries offset 0, so this is a starts-with test. It checks both that the
  // banner appears and that it does not appear when unexpected.
  EXPECT_EQ(result.output.rfind(kBanner, 0) == 0, c.banner) << result.output;
}

// The cases show that -h and -v end parsing before a later unknown -q is checked. Extension checks
// compare "lst" case-sensitively. A 259-character -b value fails without the banner. The last
// lambda turns each case's name into the gtest name, so names must stay unique and use only
// letters, digits and '_'.
INSTANTIATE_TEST_SUITE_P(
    Failures, CommandLineTest,
    ::testing::Values(
        CommandCase{"no_dash", {"photo.jpg", "-f", "x.jpg"}, 254, "incorrect parameter (3) 'photo.jpg'\r\n", false},
        CommandCase{"dash_inside", {"my-photo.jpg"}, 254, "incorrect parameter (1) 'my-photo.jpg'\r\n", false},
        CommandCase{"dash_alone", {"-"}, 254, "incorrect parameter (1) '-'\r\n", false},
        CommandCase{"unknown_letter", {"-q"}, 254, "incorrect parameter (2) '-q'\r\n", false},
        CommandCase{"double_dash_alone", {"--"}, 254, "incorrect parameter (2) '--'\r\n", false},
        CommandCase{"long_option_case", {"--Help"}, 254, "incorrect parameter (2) '--Help'\r\n", false},
        CommandCase{
            "threads_not_a_number", {"-T", "abc"}, 254, "incorrect or missing parameter value(2) '-T'\r\n", false},
        CommandCase{"debug_negative", {"-d", "-3"}, 254, "incorrect or missing parameter value(2) '-d'\r\n", false},
        CommandCase{"value_missing", {"-l"}, 254, "incorrect or missing parameter value(2) '-l'\r\n", false},
        CommandCase{"value_is_option", {"-b", "-s"}, 254, "incorrect or missing parameter value(2) '-b'\r\n", false},
        // An empty name is no name: an empty base folder would be the root folder.
        CommandCase{"base_folder_empty",
                    {"-b", "", "-s", "-f", "a.jpg"},
                    254,
                    "incorrect or missing parameter value(2) '-b'\r\n",
                    false},
        CommandCase{"list_empty", {"-l", ""}, 254, "incorrect or missing parameter value(2) '-l'\r\n", false},
        CommandCase{"parameter_file_empty",
                    {"-p", "", "-f", "a.jpg"},
                    254,
                    "incorrect or missing parameter value(2) '-p'\r\n",
                    false},
        CommandCase{"help", {"-h", "-q"}, 255, "-h\tshows this help info\r\n", true},
        CommandCase{"long_help", {"--help"}, 255, "-h\tshows this help info\r\n", true},
        CommandCase{"no_images", {"-s"}, 255, "No images specified\n", true},
        CommandCase{
            "list_wrong_extension", {"-l", "list.txt"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{
            "list_upper_extension", {"-l", "list.LST"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{"list_without_dot", {"-l", "list"}, 255, "Image list file must have extension 'lst'\n", true},
        CommandCase{"list_missing", {"-l", "missing.lst"}, 255, "Image list file missing.lst not found\n", true},
        CommandCase{"dest_too_long", {"-b", std::string(259, 'd')}, 255, "dest path too long\n", false},
        CommandCase{"version_short", {"-v", "-q"}, 0, "\r\n", false},
        CommandCase{"version_long", {"--version"}, 0, "\n", false}),
    [](const auto& info) { return std::string(info.param.name); });

// The version text must begin with "QUILMO" yet contain the banner line nowhere, so -v prints its
// own text rather than the banner.
TEST(CommandLine, VersionPrintsOnlyTheVersionText) {
  const auto result = RunQuilmo({"-v"});
  EXPECT_EQ(result.exitCode, 0);
  EXPECT_EQ(result.output.rfind("QUILMO", 0), 0u);
  EXPECT_EQ(result.output.find(kBanner), std::string::npos);
}

// These are looser checks on single entries. The -f entry spans two lines, continued with
// "\r\n\t", and must appear as one piece.
TEST(CommandLine, UsageTextIsComplete) {
  const auto result = RunQuilmo({"-h"});
  for (const char* line :
       {"-f\tenhance all image file immediately following the -f option.\r\n\toption has to be last on command "
        "line\r\n",
        "-l\tuse image list in file following the -l option\r\n", "\r\none or more options can be specified\r\n",
        "-T\tuse number of threads as defined in option following -T\r\n", "-x\texperimental\r\n"})
    EXPECT_NE(result.output.find(line), std::string::npos) << line;
}

// The whole usage text must match byte for byte. The banner and the usage line end in "\n", the
// option lines end in "\r\n", and RightsNoticeLine supplies the line between them.
TEST(CommandLine, UsageTextIsExact) {
  const auto result = RunQuilmo({"-h"});
  EXPECT_EQ(result.exitCode, 255);
  const std::string expected =
      std::string("QUILMO Image Enhancement\n") + RightsNoticeLine() +
      "\nusage: quilmo [options] -l imagelist | -f file1 [file2 ...]\n\n"
      "-f\tenhance all image file immediately following the -f option.\r\n\toption has to be last on command line\r\n"
      "-l\tuse image list in file following the -l option\r\n"
      "\r\none or more options can be specified\r\n"
      "-b\tuse path name following the -b option as base path for image results\r\n"
      "-p\tuse file name following the -p option as parameter file\r\n"
      "-i\tsave enhanced images with same name\r\n"
      "-s\tsave enhanced images. in same folder default suffix is _quilmo\r\n"
      "-n\tsave enhanced images with name suffix following the -n\r\n"
      "-e\tenhance only images with some valid Exif data\r\n"
      "-a\tforce 2nd enhancement on already enhanced images (not recommended)\r\n"
      "-T\tuse number of threads as defined in option following -T\r\n"
      "-v\tdisplay version of the QUILMO library\r\n"
      "-x\texperimental\r\n"
      "-h\tshows this help info\r\n";
  EXPECT_EQ(result.output, expected);
}

TEST(CommandLine, OptionAfterFilesIsAnImageName) {
  TempDir dir;
  // -x after -f is a second image name, and -l before -f does not open its list.
  const auto result = RunQuilmo({"-l", "absent.lst", "-f", "a.jpg", "-x"}, dir.path());
  // Exit 0 shows absent.lst was never looked for, because list_missing fails with 255 on the same
  // kind of missing file.
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A value with leading digits passes even with trailing text, while "abc" fails with 254. A bare
// -f with no names also exits 0 here, unlike -s alone.
TEST(CommandLine, ThreadsValueWithTrailingTextIsAccepted) {
  TempDir dir;
  const auto result = RunQuilmo({"-T", "4x", "-f"}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

TEST(CommandLine, ListFileIsFoundAndOpened) {
  TempDir dir;
  // An empty list file is enough to exit 0, since opening it succeeds and there is nothing to
  // read.
  WriteFileBytes(dir / "day1.lst", "");
  const auto result = RunQuilmo({"-l", "day1.lst"}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// With no arguments the run falls back to Images.lst in its folder. It exits 255 while that file
// is absent, then 0 once an empty one is written.
TEST(CommandLine, RunWithoutArgumentsLooksForImagesLst) {
  TempDir dir;
  auto result = RunQuilmo({}, dir.path());
  EXPECT_EQ(result.exitCode, 255);
  EXPECT_NE(result.output.find("Image list file Images.lst not found\n"), std::string::npos);
  WriteFileBytes(dir / "Images.lst", "");
  result = RunQuilmo({}, dir.path());
  EXPECT_EQ(result.exitCode, 0) << result.output;
}

// The run state each accepted option sets, parsed in this process.
struct ParsedCase {
  const char* name;
  std::vector<std::string> args;
  // Each option runs against a default RunState, and expect changes only the fields that option
  // may touch. A change to any other compared field then fails the test.
  std::function<void(RunState&)> expect;  // applied to a fresh state: the state the parse must give
};

// Every compared field goes into one string, so a mismatch prints all fields side by side and
// RunState needs no operator==. Fields not listed here are never compared.
std::string Describe(const RunState& s) {
  std::ostringstream out;
  out << "listMode=" << s.listMode << " firstImageIndex=" << s.firstImageIndex
      << " imageListFn=" << Utf16ToUtf8(s.imageListFn) << " destImagePath=" << Utf16ToUtf8(s.destImagePath)
      << " iniFileFn=" << Utf16ToUtf8(s.iniFileFn) << " quilmoMarker=" << Utf16ToUtf8(s.quilmoMarker)
      << " saveImages=" << s.saveImages << " sameName=" << s.sameName << " useBasePath=" << s.useBasePath
      << " iniFileGiven=" << s.iniFileGiven << " cameraOnly=" << s.cameraOnly << " forceEnhance=" << s.forceEnhance
      << " engineCodecs=" << s.engineCodecs << " forceResultTables=" << s.forceResultTables
      << " debugValue=" << s.debugValue << " repeatCount=" << s.repeatCount;
  return out.str();
}

int Parse(const std::vector<std::string>& args, RunState& state) {
  // "quilmo" fills argv[0], so the test arguments start at index 1, as they would in a real
  // process.
  std::vector<std::u16string> texts{u"quilmo"};
  for (const std::string& arg : args) texts.push_back(Utf8ToUtf16(arg));
  // The pointers are taken only after texts is complete. A push_back on texts after taking data()
  // could reallocate and leave argv pointing at freed strings.
  std::vector<char16_t*> argv;
  for (std::u16string& text : texts) argv.push_back(text.data());
  // The argv pointers stay valid for this call because texts lives until Parse returns.
  return ParseOptions(static_cast<int>(argv.size()), argv.data(), u"QUILMO test", state);
}

class ParsedOptionTest : public ::testing::TestWithParam<ParsedCase> {};

TEST_P(ParsedOptionTest, SetsItsTarget) {
  const auto& c = GetParam();
  RunState parsed;
  // Anything other than kContinueRun means the parse stopped the run, so comparing the state would
  // be meaningless.
  ASSERT_EQ(Parse(c.args, parsed), kContinueRun);
  RunState expected;
  c.expect(expected);
  EXPECT_EQ(Describe(parsed), Describe(expected));
}

// The expected names are copied the same way, through WideCopy with kNameCapacity, so both states
// hold their text in equal fixed buffers.
void Name(char16_t* buffer, const char16_t* text) { WideCopy(buffer, kNameCapacity, text); }

INSTANTIATE_TEST_SUITE_P(
    Accepted, ParsedOptionTest,
    ::testing::Values(ParsedCase{"none", {}, [](RunState&) {}},
                      ParsedCase{"files", {"-f", "a.jpg", "-x"}, [](RunState& s) { s.firstImageIndex = 2; }},
                      ParsedCase{"list",
                                 {"-l", "a.lst"},
                                 [](RunState& s) {
                                   s.listMode = true;
                                   Name(s.imageListFn, u"a.lst");
                                 }},
                      ParsedCase{"list_then_files",
                                 {"-l", "a.lst", "-f", "b.jpg"},
                                 [](RunState& s) {
                                   Name(s.imageListFn, u"a.lst");
                                   // A later -f turns list mode off again but keeps the list name.
                                   // 4 is the argv index of b.jpg, counting "quilmo" as 0.
                                   s.firstImageIndex = 4;
                                 }},
                      ParsedCase{"letter_then_text",
                                 {"-lxyz", "a.lst"},
                                 [](RunState& s) {
                                   // Only the letter right after the dash picks the option, so
                                   // "-lxyz" acts as "-l".
                                   s.listMode = true;
                                   Name(s.imageListFn, u"a.lst");
                                 }},
                      ParsedCase{"base_folder",
                                 {"-b", "out"},
                                 [](RunState& s) {
                                   s.useBasePath = true;
                                   // A missing '/' is appended to the base folder. The next case
                                   // shows that an existing one is not doubled.
                                   Name(s.destImagePath, u"out/");
                                 }},
                      ParsedCase{"base_folder_with_slash",
                                 {"-b", "out/"},
                                 [](RunState& s) {
                                   s.useBasePath = true;
                                   Name(s.destImagePath, u"out/");
                                 }},
                      ParsedCase{"parameter_file",
                                 {"-p", "x.ini"},
                                 [](RunState& s) {
                                   s.iniFileGiven = true;
                                   Name(s.iniFileFn, u"x.ini");
                                 }},
                      ParsedCase{"same_name", {"-i"}, [](RunState& s) { s.saveImages = s.sameName = true; }},
                      ParsedCase{"save", {"-s"}, [](RunState& s) { s.saveImages = true; }},
                      ParsedCase{"suffix", {"-n", "_z"}, [](RunState& s) { Name(s.quilmoMarker, u"_z"); }},
                      // An empty suffix is taken; the run then uses the default one.
                      ParsedCase{"suffix_empty", {"-n", ""}, [](RunState&) {}},
                      ParsedCase{"camera_only", {"-e"}, [](RunState& s) { s.cameraOnly = true; }},
                      ParsedCase{"force", {"-a"}, [](RunState& s) { s.forceEnhance = true; }},
                      ParsedCase{"engine_codecs", {"-x"}, [](RunState& s) { s.engineCodecs = true; }},
                      ParsedCase{"result_tables", {"-R"}, [](RunState& s) { s.forceResultTables = true; }},
                      ParsedCase{"debug", {"-d", "12abc"}, [](RunState& s) { s.debugValue = 12; }},
                      ParsedCase{"repeat", {"-t", "3"}, [](RunState& s) { s.repeatCount = 3; }},
                      ParsedCase{"given_twice",
                                 {"-d", "1", "-s", "-d", "2", "-s"},
                                 [](RunState& s) {
                                   // Repeating an option is allowed, and the later value wins.
                                   s.debugValue = 2;
                                   s.saveImages = true;
                                 }}),
    [](const auto& info) { return std::string(info.param.name); });

// -T stores nothing in RunState. Its value goes to the QUILMO_THREADS environment variable exactly
// as typed, trailing text included.
TEST(ParsedOption, ThreadsValueIsHandedOnAsText) {
  const char* before = std::getenv("QUILMO_THREADS");
  // The old value is copied into a string because setenv and unsetenv may invalidate the pointer
  // getenv returned.
  const std::string saved = before ? before : "";
  RunState state;
  ASSERT_EQ(Parse({"-T", "4x"}, state), kContinueRun);
  const char* value = std::getenv("QUILMO_THREADS");
  const std::string handedOn = value ? value : "(unset)";
  // The environment is restored before the EXPECT, so a failing check cannot leave the variable
  // set for later tests.
  if (before)
    setenv("QUILMO_THREADS", saved.c_str(), 1);
  else
    unsetenv("QUILMO_THREADS");
  EXPECT_EQ(handedOn, "4x");
}

TEST(ParsedOption, TooLongValueIsRefused) {
  for (const char* letter : {"-l", "-p", "-n"}) {
    RunState state;
    // A value of exactly kNameCapacity characters is refused with -2 for each of these three
    // options.
    EXPECT_EQ(Parse({letter, std::string(kNameCapacity, 'a')}, state), -2) << letter;
  }
}

}  // namespace
