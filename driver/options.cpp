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

void PrintUsage() {
  static const char* const kPieces[] = {
      "QUILMO Image Enhancement\n",
      kRightsNotice,
      "\nusage: quilmo [options] -l imagelist | -f file1 [file2 ...]\n\n",
      "-f\tenhance all image file immediately following the -f option.\r\n\toption has to be last on command line\r\n",
      "-l\tuse image list in file following the -l option\r\n",
      "\r\none or more options can be specified\r\n",
      "-b\tuse path name following the -b option as base path for image results\r\n",
      "-p\tuse file name following the -p option as parameter file\r\n",
      "-i\tsave enhanced images with same name\r\n",
      "-s\tsave enhanced images. in same folder default suffix is _quilmo\r\n",
      "-n\tsave enhanced images with name suffix following the -n\r\n",
      "-e\tenhance only images with some valid Exif data\r\n",
      "-a\tforce 2nd enhancement on already enhanced images (not recommended)\r\n",
      "-T\tuse number of threads as defined in option following -T",
      "\r\n",
      "-v\tdisplay version of the QUILMO library\r\n",
      "-x\texperimental\r\n",
      "-h\tshows this help info\r\n",
  };
  for (const char* piece : kPieces) std::fputs(piece, stdout);
}

int ParseOptions(int argc, char16_t** argv, const std::u16string& versionStr, RunState& state) {
  for (int i = 1; i < argc; ++i) {
    const char16_t* arg = argv[i];
    if (!ContainsDash(arg)) return Refuse("incorrect parameter (3) '%s'\r\n", arg);
    if (arg[0] != u'-' || arg[1] == 0) return Refuse("incorrect parameter (1) '%s'\r\n", arg);
    const char16_t letter = arg[1];

    if (letter == u'-') {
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

    // Options with a value take the next argument whole; it is missing when absent or when it
    // begins with '-', and the numeric ones must begin with a digit.
    const bool takesValue = letter == u'l' || letter == u'b' || letter == u'p' || letter == u'n' ||
                            letter == u'T' || letter == u'd' || letter == u't';
    const char16_t* value = nullptr;
    if (takesValue) {
      const bool numeric = letter == u'T' || letter == u'd' || letter == u't';
      if (i + 1 >= argc || argv[i + 1][0] == u'-' || (numeric && !StartsWithDigit(argv[i + 1])))
        return Refuse("incorrect or missing parameter value(2) '%s'\r\n", arg);
      value = argv[++i];
    }

    switch (letter) {
      case u'f':
        state.firstImageIndex = i + 1;
        state.listMode = false;
        return kContinueRun;
      case u'l':
        if (!StoreName(state.imageListFn, value)) return Refuse("parameter value too long '%s'\r\n", arg);
        state.listMode = true;
        break;
      case u'b': {
        std::u16string folder(value);
        if (folder.empty() || folder.back() != u'/') folder += u'/';
        if (!StoreName(state.destImagePath, folder.c_str())) {
          std::printf("dest path too long\n");
          return -1;
        }
        state.useBasePath = true;
        break;
      }
      case u'p':
        if (!StoreName(state.iniFileFn, value)) return Refuse("parameter value too long '%s'\r\n", arg);
        state.iniFileGiven = true;
        break;
      case u'i':
        state.saveImages = true;
        state.sameName = true;
        break;
      case u's':
        state.saveImages = true;
        break;
      case u'n':
        if (!StoreName(state.quilmoMarker, value)) return Refuse("parameter value too long '%s'\r\n", arg);
        break;
      case u'e':
        state.cameraOnly = true;
        break;
      case u'a':
        state.forceEnhance = true;
        break;
      case u'T':
        (void)WideSetEnv(u"QUILMO_THREADS", value);  // the engine reads it when it is created
        break;
      case u'v':
        std::printf("%s\r\n", Utf16ToUtf8(versionStr).c_str());
        return 0;
      case u'h':
        PrintUsage();
        return -1;
      case u'x':
        state.engineCodecs = true;
        break;
      case u'R':
        state.forceResultTables = true;
        break;
      case u'd':
        state.debugValue = WideToInt(value);
        break;
      case u't':
        state.repeatCount = WideToInt(value);
        break;
      default:
        return Refuse("incorrect parameter (2) '%s'\r\n", arg);
    }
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
  state.listFile = WideFopen(state.imageListFn, "rt");
  // A folder opens for reading here but can never be read as a list: it is no list file.
  struct stat listStatus {};
  if (state.listFile && fstat(fileno(state.listFile), &listStatus) == 0 && S_ISDIR(listStatus.st_mode)) {
    std::fclose(state.listFile);
    state.listFile = nullptr;
  }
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
