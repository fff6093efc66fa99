#pragma once
// The command line: the run state it sets, the usage text, the banner, and the checks of the mode and
// the list file that end the process before the result log is opened.

#include <cstdint>
#include <cstdio>
#include <string>

#include "common/owners.h"

// Capacity of the name buffers of the run (list, parameter and result files, base folder, suffix),
// terminator included.
constexpr size_t kNameCapacity = 260;

struct RunState {
  bool listMode = false;
  int32_t firstImageIndex = 0;
  char16_t imageListFn[kNameCapacity] = {};
  char16_t destImagePath[kNameCapacity] = {};
  char16_t iniFileFn[kNameCapacity] = {};
  char16_t quilmoMarker[kNameCapacity] = {};
  bool saveImages = false;
  bool sameName = false;
  bool useBasePath = false;
  bool iniFileGiven = false;
  bool cameraOnly = false;
  bool forceEnhance = false;
  bool engineCodecs = false;
  bool forceResultTables = false;
  int32_t debugValue = 0;
  int32_t repeatCount = 0;
  int32_t errorCount = 0;
  int32_t exitCode = -1;
  char16_t resultsFn[kNameCapacity] = {};
  char16_t detailedResultsFn[kNameCapacity] = {};
  char16_t facedetResultsFn[kNameCapacity] = {};
  char16_t redeyeResultsFn[kNameCapacity] = {};
  // The open image list file (list mode), kept open until clean-up.
  FilePtr listFile;
};

// Sentinel of the steps below: the run goes on.
constexpr int kContinueRun = 1;

// Parses the arguments after the program path. Returns kContinueRun, or the exit code of a run that
// ends here (a malformed option, -v, --version, -h, --help), after printing its text.
int ParseOptions(int argc, char16_t** argv, const std::u16string& versionStr, RunState& state);

// Settles the default mode (a run without arguments), checks the mode and the list file, and derives
// the result-file names. Returns kContinueRun or the exit code after printing the failure.
int CheckModeAndResultNames(int argc, RunState& state);

void PrintUsage();
void PrintBanner(const std::u16string& versionStr);
// The rights notice line of the banner, the usage text and the result log, with its line end.
const char* RightsNoticeLine();
