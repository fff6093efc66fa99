#include "driver/run.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>

#include "common/field_text.h"
#include "common/file_names.h"
#include "common/text_conv.h"
#include "driver/pipeline.h"
#include "params/ini_file.h"

namespace {

// At most this many characters of the engine's version text go into the log's header.
constexpr size_t kVersionLogCapacity = 1023;

// Length of a wide text held in a fixed buffer, never reading past it.
size_t BoundedLength(const char16_t* text, size_t capacity) {
  size_t n = 0;
  while (n < capacity && text[n] != 0) ++n;
  return n;
}

void OpenResultLog(Run& run) {
  // A log that cannot be created is reported like one that fails while being written: the run goes on
  // without it, and ends with -1.
  errno = 0;
  if (!run.resFile.Open(run.state.resultsFn, false)) {
    ReportWriteFailure(run, run.state.resultsFn, errno != 0 ? errno : EIO);
    return;
  }
  run.resFile.WriteUtf8("QUILMO Image Enhancement\n");
  run.resFile.WriteUtf8(RightsNoticeLine());
  // The version text byte by byte, each byte one character, as the console's C runtime would widen it.
  std::u16string version;
  for (const char* p = EngineGetVersionString(); *p != 0 && version.size() < kVersionLogCapacity; ++p)
    version.push_back(static_cast<char16_t>(static_cast<unsigned char>(*p)));
  run.resFile.Write(version);
  run.resFile.WriteUtf8("\n\n");
  FlushResultLog(run);
}

// Closes the result log; what could not be written by then is reported.
void CloseResultLog(Run& run) {
  if (!run.resFile.IsOpen()) return;
  run.resFile.Close();
  ReportWriteFailure(run, run.state.resultsFn, run.resFile.WriteError());
}

// Reads the parameter file, or takes the engine's defaults when it cannot be opened for reading. A
// parameter file is written only when nothing has its name: one that exists but cannot be read (a
// dangling or looping link, a file without read permission) is left as it is. A name that holds no
// regular file, or a file too large to be a parameter file, ends the run (false, after its message in
// the log and on the console) and is left untouched.
bool LoadParameters(Run& run) {
  const std::u16string fileName = ParameterFileName(run.state, run.argv[0]);
  IniLoadResult outcome = IniLoadResult::Loaded;
  if (run.paramSet.ReadFromFile(fileName.c_str(), false, &outcome)) return true;
  if (outcome == IniLoadResult::NotRegularFile || outcome == IniLoadResult::TooLarge) {
    const std::string reason = outcome == IniLoadResult::NotRegularFile
                                   ? std::string("it is not a regular file")
                                   : "it is larger than " + std::to_string(kMaxIniFileBytes) + " bytes";
    const std::string message = "Error reading parameter file (" + Utf16ToUtf8(fileName) + "): " + reason + "\n";
    run.resFile.WriteUtf8(message);
    run.resFile.Flush();
    std::fputs(message.c_str(), stdout);
    return false;
  }
  EngineGetDefaultParameters(run.engine, &run.paramSet);
  if (!ParameterFileExists(fileName.c_str())) (void)run.paramSet.WriteToFile(fileName.c_str(), false);
  return true;
}

void WriteTableHeaders(Run& run) {
  ImgfileIO& io = run.imgfileIO;
  const RunState& state = run.state;
  ReportWriteFailure(run, state.detailedResultsFn,
                     io.WriteDetailedResults(true, nullptr, 0.0, state.detailedResultsFn, state.debugValue));
  if (run.paramSet.RERmode != 0)
    ReportWriteFailure(run, state.redeyeResultsFn, io.WriteRedEyeResults(true, nullptr, state.redeyeResultsFn));
  if (run.paramSet.FDmode != 0)
    ReportWriteFailure(run, state.facedetResultsFn, io.WriteFaceDetResults(true, nullptr, state.facedetResultsFn));
}

// Loads the profile file of OutputProfileMode 2; false (after writing the log's last words) when it
// cannot be loaded.
bool LoadOutputProfile(Run& run) {
  const char16_t* path = run.paramSet.OutputProfilePath;
  const std::u16string pathText(path, BoundedLength(path, std::size(run.paramSet.OutputProfilePath)));
  if (run.imgfileIO.LoadIccProfileFile(pathText.c_str(), &run.pOutIccProfileData, &run.outIccProfileDataSize) == 0)
    return true;
  run.resFile.Printf("Error loading output ICC profile (%s) specified in OutputProfilePath",
                     Utf16ToUtf8(EscapeFieldBreaks(pathText)).c_str());
  run.resFile.WriteUtf8(" of ini-file. Correct path or do not use OutputProfileMode=2");
  return false;
}

void WriteStatistics(Run& run) {
  ProcessingStatistics statistics{};
  if (EngineGetStatistics(run.engine, &statistics) < 0) {
    char text[kEngineErrorSize] = {};
    EngineGetLastError(run.engine, text);
    text[kEngineErrorSize - 1] = 0;
    char16_t errMsg[kMessageCapacity];
    Utf8ToWideBuffer(errMsg, kMessageCapacity, text);
    run.resFile.WriteUtf8("Statistics info: ");
    run.resFile.Write(EscapeFieldBreaks(std::u16string_view(errMsg)));
    run.resFile.WriteUtf8("\n");
    std::printf("Statistics info: %s\n", Utf16ToUtf8(errMsg).c_str());
    return;
  }
  // The log takes the numbers in the default stream notation (%g), the console in fixed columns.
  run.resFile.Printf("Number of processed images : %d\n", statistics.numProcessedImages);
  run.resFile.Printf("Number of error images     : %d\n", run.state.errorCount);
  run.resFile.Printf("Total processing time (sec): %g\n", statistics.totalProcessingTime);
  run.resFile.Printf("Processing time/image (sec): %g\n", statistics.processingTimePerImage);
  run.resFile.Printf("Average image size (MPix)  : %g\n", statistics.averageImageSize);
  run.resFile.Printf("Processing speed (MPix/s)  : %g\n", statistics.processingSpeed);
  std::printf("Number of processed images : %10d\n", statistics.numProcessedImages);
  std::printf("Number of error images     : %10d\n", run.state.errorCount);
  std::printf("Total processing time (sec): %10.3lf\n", statistics.totalProcessingTime);
  std::printf("Processing time/image (sec): %10.3lf\n", statistics.processingTimePerImage);
  std::printf("Average image size (MPix)  : %10.3lf\n", statistics.averageImageSize);
  std::printf("Processing speed (MPix/s)  : %10.3lf\n", statistics.processingSpeed);
}

}  // namespace

void ReportWriteFailure(Run& run, const char16_t* fileName, int error) {
  if (error == 0) return;
  const std::u16string name(fileName);
  for (const std::u16string& reported : run.failedResultFiles)
    if (reported == name) return;
  run.failedResultFiles.push_back(name);
  std::printf("Error writing result file %s: %s\n", Utf16ToUtf8(name).c_str(), std::strerror(error));
  std::fflush(stdout);
}

void FlushResultLog(Run& run) {
  if (!run.resFile.IsOpen()) return;
  run.resFile.Flush();
  ReportWriteFailure(run, run.state.resultsFn, run.resFile.WriteError());
}

void ReportListReadFailure(Run& run, int error) {
  run.listReadFailed = true;
  std::printf("Error reading image list file %s: %s\n", Utf16ToUtf8(run.state.imageListFn).c_str(),
              std::strerror(error != 0 ? error : EIO));
  std::fflush(stdout);
}

Run::Run() { imgfileIO.SetColorOrderAndLayout(kConfiguredColorOrder, kConfiguredPixelLayout); }

Run::~Run() {
  resFile.Close();
  state.listFile.reset();
  if (engine) EngineDestroy(engine);
}

std::u16string ParameterFileName(const RunState& state, const char16_t* programPath) {
  if (state.iniFileGiven) return state.iniFileFn;
  std::u16string name(programPath ? programPath : u"");
  name.erase(FileNameStart(name));
  return name + u"KoEnhance.ini";
}

int RunBatch(Run& run) {
  OpenResultLog(run);
  if (!LoadParameters(run)) return run.state.exitCode;
  if (run.state.debugValue != 0) {
    const uint32_t bits = static_cast<uint32_t>(run.state.debugValue) << 2;
    run.paramSet.ProcessingSequence =
        static_cast<int32_t>(static_cast<uint32_t>(run.paramSet.ProcessingSequence) | bits);
  }
  EngineSetParameters(run.engine, &run.paramSet);
  run.imgfileIO.SetSaveParameters(&run.paramSet);

  run.resultTablesWanted = run.paramSet.WriteResultFiles > 0 || run.state.forceResultTables;
  if (run.resultTablesWanted) WriteTableHeaders(run);
  if (run.paramSet.OutputProfileMode == 2 && !LoadOutputProfile(run)) {
    CloseResultLog(run);
    return run.state.exitCode;
  }

  run.resFile.WriteUtf8("START_IMAGES\n");
  FlushResultLog(run);
  RunImageLoop(run);
  run.resFile.WriteUtf8("END_IMAGES\n");
  WriteStatistics(run);
  CloseResultLog(run);
  // The images keep their results; a result that could not be recorded, or a list that could not
  // be read to its end, still fails the run.
  run.state.exitCode = run.failedResultFiles.empty() && !run.listReadFailed ? 0 : -1;
  return run.state.exitCode;
}
