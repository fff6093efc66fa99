#pragma once
// The objects of one run and its course after the command line: the result log with its header, the
// parameter file, the engine's parameters, the result tables' headers, the output ICC profile, the
// image loop between "START_IMAGES" and "END_IMAGES", the statistics and the clean-up.

#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "driver/options.h"
#include "engine/engine_api.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "params/parameter_set.h"

// The colour order and pixel layout the engine works in, given to the engine, the records and the
// image-file object alike.
constexpr int32_t kConfiguredColorOrder = KO_RGB;
constexpr int32_t kConfiguredPixelLayout = KO_PixelInterleaved;

// Everything a run owns from start-up to clean-up. It is large (two image records): allocate it.
struct Run {
  // Sets up the image-file object for the configured pixel format (the records are built in it).
  Run();
  // Clean-up: closes the result log and the list file, destroys the engine object; the records free
  // their buffers when they go.
  ~Run();
  Run(const Run&) = delete;
  Run& operator=(const Run&) = delete;

  RunState state;
  ImgfileIO imgfileIO;                                                            // before the records, which it frees
  ImageRecord koImage{imgfileIO, kConfiguredColorOrder, kConfiguredPixelLayout};  // the input image
  ImageRecord koOutImage{imgfileIO, kConfiguredColorOrder,
                         kConfiguredPixelLayout};  // the output image of the resize path
  ParameterSet paramSet;
  KOObject engine = nullptr;
  std::u16string versionStr;
  Utf16TextFile resFile;
  // The output ICC profile loaded from the profile file; owned by imgfileIO.
  uint8_t* pOutIccProfileData = nullptr;
  int32_t outIccProfileDataSize = 0;
  bool resultTablesWanted = false;
  // Result files (the log, the tables) a write to which failed, each reported once; and whether the
  // list file could not be read to its end. Either ends the run with -1 after the images.
  std::vector<std::u16string> failedResultFiles;
  bool listReadFailed = false;
  int argc = 0;
  char16_t** argv = nullptr;
};

// Runs everything after the result-file names and returns the exit code: 0, or -1 when the parameter
// file is refused, the output profile file cannot be loaded, a write to a result file failed or the list
// file could not be read.
int RunBatch(Run& run);

// Flushes the result log and reports a write to it that failed.
void FlushResultLog(Run& run);
// Reports on the console that a write to the result file `fileName` failed with the system's error
// number `error` (nothing when it is 0), once per file; the run then ends with -1.
void ReportWriteFailure(Run& run, const char16_t* fileName, int error);
// Reports on the console that the list file could not be read on (the system's error number
// `error`); the image loop ends there and the run with -1.
void ReportListReadFailure(Run& run, int error);

// The parameter file of a run: the -p name, else "KoEnhance.ini" in the folder of the program path.
std::u16string ParameterFileName(const RunState& state, const char16_t* programPath);
