#include "driver/options.h"

#include <sys/stat.h>

#include <cstdio>
#include <string_view>

#include "common/platform.h"

namespace {

constexpr const char* kRightsNotice = "Copyright (c) 2026 the quilmo developers. MIT License.\n";

std::string U8(const char16_t* text) { return Utf16ToUtf8(text); }

int Refuse(const char* format, const char16_t* argument) {
  std::printf(format, U8(argument).c_str());
  return -2;
}

bool StartsWithDigit(const char16_t* text) { return text[0] >= u'0' && text[0] <= u'9'; }

bool ContainsDash(const char16_t* text) {
  for (; *text; ++text)
    if (*text == u'-') return true;
  return false;
}

// Stores an option value in a name buffer; a value too long for it ends the run like a bad value.
bool StoreName(char16_t* buffer, const char16_t* value) { return WideCopy(buffer, kNameCapacity, value); }

// Replaces the text from the last '.' of `listName` with `replacement`.
bool DeriveName(char16_t* out, const char16_t* listName, std::u16string_view replacement) {
  std::u16string name(listName);
  name.erase(name.find_last_of(u'.'));
  name += replacement;
  return WideCopy(out, kNameCapacity, name.c_str());
}

}  // namespace

const char* RightsNoticeLine() { return kRightsNotice; }

void PrintBanner(const std::u16string& versionStr) {
  std::printf("QUILMO Image Enhancement\n");
  std::printf("%s", kRightsNotice);
  std::printf("\n%s\n", Utf16ToUtf8(versionStr).c_str());
}

namespace {

// Result of an option's action: parsing ends here (-f) and the run goes on.
constexpr int kOptionsEnd = 2;

// What an option's action receives besides the run state.
struct OptionCall {
  const char16_t* arg;    // the option argument itself, named in messages
  const char16_t* value;  // the following argument for an option with a value, else null
  int nextIndex;          // index of the argument after the option (and its value)
  const std::u16string& versionStr;
};

// Applies an option; returns kContinueRun, kOptionsEnd, or the exit code of a run that ends here.
using OptionAction = int (*)(const OptionCall& call, RunState& state);

// The value an option takes: the next argument whole, which must not begin with '-' (a number must
// begin with a digit). A name of a file or folder must not be empty either: an empty base folder
// would become "/", the root folder, and an empty list or parameter file names nothing. A text (the
// suffix) may be empty.
enum class OptionValue { kNone, kText, kName, kNumber };
// Where the usage text lists an option: with the two ways to name images, with the other options,
// or not at all.
enum class OptionListing { kImages, kOthers, kUnlisted };

struct CommandOption {
  char16_t letter;
  OptionValue value;
  OptionAction action;
  OptionListing listing;
  const char* help;  // the usage line after "-<letter>\t" and before its line end
};

template <bool RunState::*... flags>
int SetFlags(const OptionCall&, RunState& state) {
  ((state.*flags = true), ...);
  return kContinueRun;
}

// Stores the value in a name buffer and sets the flags; a value too long for the buffer ends the run
// like a bad value.
template <char16_t (RunState::*buffer)[kNameCapacity], bool RunState::*... flags>
int StoreText(const OptionCall& call, RunState& state) {
  if (!StoreName(state.*buffer, call.value)) return Refuse("parameter value too long '%s'\r\n", call.arg);
  ((state.*flags = true), ...);
  return kContinueRun;
}

template <int32_t RunState::*field>
int StoreNumber(const OptionCall& call, RunState& state) {
  state.*field = WideToInt(call.value);
  return kContinueRun;
}

int TakeImageNames(const OptionCall& call, RunState& state) {
  state.firstImageIndex = call.nextIndex;
  state.listMode = false;
  return kOptionsEnd;
}

int StoreBaseFolder(const OptionCall& call, RunState& state) {
  std::u16string folder(call.value);
  if (folder.empty() || folder.back() != u'/') folder += u'/';
  if (!StoreName(state.destImagePath, folder.c_str())) {
    std::printf("dest path too long\n");
    return -1;
  }
  state.useBasePath = true;
  return kContinueRun;
}

int SetThreads(const OptionCall& call, RunState&) {
  (void)WideSetEnv(u"QUILMO_THREADS", call.value);  // the engine reads it when it is created
  return kContinueRun;
}

int ShowVersion(const OptionCall& call, RunState&) {
  std::printf("%s\r\n", Utf16ToUtf8(call.versionStr).c_str());
  return 0;
}

int ShowUsage(const OptionCall&, RunState&) {
  PrintUsage();
  return -1;
}

// Every option letter of the command line: the parser and the usage text both read this table; the
// listed options appear in the usage text in this order.
constexpr CommandOption kOptions[] = {
    {u'f', OptionValue::kNone, TakeImageNames, OptionListing::kImages,
     "enhance all image file immediately following the -f option.\r\n\toption has to be last on command line"},
    {u'l', OptionValue::kName, StoreText<&RunState::imageListFn, &RunState::listMode>, OptionListing::kImages,
     "use image list in file following the -l option"},
    {u'b', OptionValue::kName, StoreBaseFolder, OptionListing::kOthers,
     "use path name following the -b option as base path for image results"},
    {u'p', OptionValue::kName, StoreText<&RunState::iniFileFn, &RunState::iniFileGiven>, OptionListing::kOthers,
     "use file name following the -p option as parameter file"},
    {u'i', OptionValue::kNone, SetFlags<&RunState::saveImages, &RunState::sameName>, OptionListing::kOthers,
     "save enhanced images with same name"},
    {u's', OptionValue::kNone, SetFlags<&RunState::saveImages>, OptionListing::kOthers,
     "save enhanced images. in same folder default suffix is _quilmo"},
    {u'n', OptionValue::kText, StoreText<&RunState::quilmoMarker>, OptionListing::kOthers,
     "save enhanced images with name suffix following the -n"},
    {u'e', OptionValue::kNone, SetFlags<&RunState::cameraOnly>, OptionListing::kOthers,
     "enhance only images with some valid Exif data"},
    {u'a', OptionValue::kNone, SetFlags<&RunState::forceEnhance>, OptionListing::kOthers,
     "force 2nd enhancement on already enhanced images (not recommended)"},
    {u'T', OptionValue::kNumber, SetThreads, OptionListing::kOthers,
     "use number of threads as defined in option following -T"},
    {u'v', OptionValue::kNone, ShowVersion, OptionListing::kOthers, "display version of the QUILMO library"},
    {u'x', OptionValue::kNone, SetFlags<&RunState::engineCodecs>, OptionListing::kOthers, "experimental"},
    {u'h', OptionValue::kNone, ShowUsage, OptionListing::kOthers, "shows this help info"},
    {u'R', OptionValue::kNone, SetFlags<&RunState::forceResultTables>, OptionListing::kUnlisted, nullptr},
    {u'd', OptionValue::kNumber, StoreNumber<&RunState::debugValue>, OptionListing::kUnlisted, nullptr},
    {u't', OptionValue::kNumber, StoreNumber<&RunState::repeatCount>, OptionListing::kUnlisted, nullptr},
};

const CommandOption* FindOption(char16_t letter) {
  for (const CommandOption& option : kOptions)
    if (option.letter == letter) return &option;
  return nullptr;
}

void PrintOptionLines(OptionListing listing) {
  for (const CommandOption& option : kOptions)
    if (option.listing == listing) std::printf("-%c\t%s\r\n", static_cast<char>(option.letter), option.help);
}

// The long options "--help" and "--version".
int ParseLongOption(const char16_t* arg, const std::u16string& versionStr) {
  const std::u16string_view longName(arg + 2);
  if (longName == u"help") {
    PrintUsage();
    return -1;
  }
  if (longName == u"version") {
    std::printf("%s\n", Utf16ToUtf8(versionStr).c_str());
    return 0;
  }
  return Refuse("incorrect parameter (2) '%s'\r\n", arg);
}

}  // namespace

void PrintUsage() {
  std::printf("QUILMO Image Enhancement\n%s", kRightsNotice);
  std::printf("\nusage: quilmo [options] -l imagelist | -f file1 [file2 ...]\n\n");
  PrintOptionLines(OptionListing::kImages);
  std::printf("\r\none or more options can be specified\r\n");
  PrintOptionLines(OptionListing::kOthers);
}

int ParseOptions(int argc, char16_t** argv, const std::u16string& versionStr, RunState& state) {
  for (int i = 1; i < argc; ++i) {
    const char16_t* arg = argv[i];
    if (!ContainsDash(arg)) return Refuse("incorrect parameter (3) '%s'\r\n", arg);
    if (arg[0] != u'-' || arg[1] == 0) return Refuse("incorrect parameter (1) '%s'\r\n", arg);
    if (arg[1] == u'-') return ParseLongOption(arg, versionStr);
    const CommandOption* option = FindOption(arg[1]);
    if (!option) return Refuse("incorrect parameter (2) '%s'\r\n", arg);

    // An option with a value takes the next argument whole; it is missing when absent or when it
    // begins with '-', a name must not be empty, and a number must begin with a digit.
    const char16_t* value = nullptr;
    if (option->value != OptionValue::kNone) {
      if (i + 1 >= argc || argv[i + 1][0] == u'-' || (option->value == OptionValue::kName && argv[i + 1][0] == 0) ||
          (option->value == OptionValue::kNumber && !StartsWithDigit(argv[i + 1])))
        return Refuse("incorrect or missing parameter value(2) '%s'\r\n", arg);
      value = argv[++i];
    }
    const int outcome = option->action(OptionCall{arg, value, i + 1, versionStr}, state);
    if (outcome == kOptionsEnd) return kContinueRun;
    if (outcome != kContinueRun) return outcome;
  }
  return kContinueRun;
}

int CheckModeAndResultNames(int argc, RunState& state) {
  if (argc == 1) {
    state.listMode = true;
    state.saveImages = true;
    WideCopy(state.imageListFn, kNameCapacity, u"Images.lst");
    WideCopy(state.quilmoMarker, kNameCapacity, u"ZZ");
  } else if (state.quilmoMarker[0] == 0) {
    WideCopy(state.quilmoMarker, kNameCapacity, u"_quilmo");
  }

  if (!state.listMode) {
    if (state.firstImageIndex == 0) {
      std::printf("No images specified\n");
      return -1;
    }
    WideCopy(state.resultsFn, kNameCapacity, u"Images.res");
    WideCopy(state.detailedResultsFn, kNameCapacity, u"detailedRes.xls");
    WideCopy(state.facedetResultsFn, kNameCapacity, u"faceDetResults.xls");
    WideCopy(state.redeyeResultsFn, kNameCapacity, u"redEyeResults.xls");
    return kContinueRun;
  }

  const std::u16string_view listName(state.imageListFn);
  const size_t dot = listName.find_last_of(u'.');
  if (dot == std::u16string_view::npos || listName.substr(dot) != u".lst") {
    std::printf("Image list file must have extension 'lst'\n");
    return -1;
  }
  state.listFile.reset(WideFopen(state.imageListFn, "rt"));
  // A folder opens for reading here but can never be read as a list: it is no list file.
  struct stat listStatus {};
  if (state.listFile && fstat(fileno(state.listFile.get()), &listStatus) == 0 && S_ISDIR(listStatus.st_mode))
    state.listFile.reset();
  if (!state.listFile) {
    std::printf("Image list file %s not found\n", U8(state.imageListFn).c_str());
    return -1;
  }
  if (!DeriveName(state.resultsFn, state.imageListFn, u".res") ||
      !DeriveName(state.detailedResultsFn, state.imageListFn, u"_detailedRes.xls") ||
      !DeriveName(state.facedetResultsFn, state.imageListFn, u"_faceDetResults.xls") ||
      !DeriveName(state.redeyeResultsFn, state.imageListFn, u"_redEyeResults.xls")) {
    std::printf("Image list file name too long\n");
    return -1;
  }
  return kContinueRun;
}
