#include "driver/pipeline.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "common/field_text.h"
#include "common/file_names.h"
#include "common/platform.h"
#include "common/text_conv.h"
#include "driver/run.h"
#include "engine/profile_placeholders.h"

namespace {

// Statuses of names that do not fit their buffers (the same codes as a source or destination file
// that cannot be opened).
constexpr int kInputNameFailed = kImgSourceOpenFailed;
constexpr int kOutputNameFailed = kImgDestOpenFailed;
// Longest destination name after '|', and longest base-folder name, in characters.
constexpr size_t kMaxShortName = kNameCapacity - 1;
// Longest name of the image in hand, in characters and as UTF-8 bytes (the record's fileName).
constexpr size_t kMaxImageName = kImageNameCapacity - 1;
constexpr size_t kMaxSourceNameBytes = sizeof(KoImage::fileName) - 1;

// The state of one pass of the loop.
struct ImagePass {
  std::u16string name;         // the name as read, later without its destination
  std::u16string destination;  // the name after '|'
  bool hasDestination = false;
  std::u16string nameProblem;  // set when the name itself cannot be used
  std::u16string errMsg;
  std::string sourceDamage;  // why the source did not decode cleanly (UTF-8), empty when it did
  int status = 0;
  KoImage* inHand = nullptr;
  double inputMPixel = 0.0;
  char16_t nameUsed[kImageNameCapacity] = {};  // the output name shown in the result line
};

void SetNameUsed(ImagePass& pass, std::u16string_view name) {
  const size_t n = name.size() < kMaxImageName ? name.size() : kMaxImageName;
  std::memcpy(pass.nameUsed, name.data(), n * sizeof(char16_t));
  pass.nameUsed[n] = 0;
}

// The text of the image-file object's message buffer, never read past the buffer.
std::u16string Message(const char16_t (&buffer)[kMessageCapacity]) {
  size_t n = 0;
  while (n < kMessageCapacity && buffer[n] != 0) ++n;
  return std::u16string(buffer, n);
}

// --- names ---

// Reads one piece of a list line: at most kListPieceBytes bytes, ending after a line end when one
// comes within them. False at the end of the file (nothing read) or on a read error.
bool ReadListPiece(FILE* file, std::string* piece, bool* lineEnded) {
  piece->clear();
  *lineEnded = false;
  while (piece->size() < kListPieceBytes) {
    const int c = std::getc(file);
    if (c == EOF) break;
    piece->push_back(static_cast<char>(c));
    if (c == '\n') {
      *lineEnded = true;
      break;
    }
  }
  if (std::ferror(file)) return false;
  return !piece->empty();
}

// After a full piece without a line end: true when the line ends right there (the end of the file,
// or its line end, which is consumed); false when more of the line follows.
bool LineEndsHere(FILE* file) {
  int c = std::getc(file);
  if (c == '\r') c = std::getc(file);
  if (c == EOF || c == '\n') return true;
  std::ungetc(c, file);
  return false;
}

void SkipRestOfLine(FILE* file) {
  for (int c = std::getc(file); c != EOF && c != '\n'; c = std::getc(file)) {
  }
}

bool NextListName(Run& run, ImagePass& pass, bool firstLine) {
  std::string piece;
  bool lineEnded = false;
  errno = 0;
  if (!ReadListPiece(run.state.listFile.get(), &piece, &lineEnded)) {
    if (std::ferror(run.state.listFile.get())) ReportListReadFailure(run, errno);
    return false;
  }
  // A line longer than a piece would come apart into several names, any of which could name another
  // file: the whole line fails instead.
  if (!lineEnded && piece.size() == kListPieceBytes && !LineEndsHere(run.state.listFile.get())) {
    SkipRestOfLine(run.state.listFile.get());
    pass.nameProblem = u"Image list line longer than 1022 bytes, not used. ";
  }
  std::string_view text(piece.c_str());  // the line as a C text: up to a zero byte
  if (firstLine && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);  // UTF-8 byte-order mark
  pass.name = Utf8ToUtf16(text);
  return true;
}

bool NextCommandLineName(Run& run, ImagePass& pass) {
  if (run.state.firstImageIndex >= run.argc) return false;
  pass.name = run.argv[run.state.firstImageIndex++];
  return true;
}

// Takes the next name of the run into the pass; false when the names are used up.
bool NextName(Run& run, ImagePass& pass, bool first) {
  if (!(run.state.listMode ? NextListName(run, pass, first) : NextCommandLineName(run, pass))) return false;
  TrimLineEnd(pass.name);
  pass.hasDestination = SplitDestination(pass.name, &pass.destination);
  if (pass.nameProblem.empty() &&
      (pass.name.size() > kMaxImageName || Utf16ToUtf8(pass.name).size() > kMaxSourceNameBytes)) {
    pass.nameProblem = u"Image file name too long (more than 1023 characters or UTF-8 bytes), not used. ";
  }
  if (pass.name.size() > kMaxImageName) pass.name.resize(kMaxImageName);  // shown only
  return true;
}

// --- the steps after the load ---

void ChooseOutputProfile(Run& run, int32_t* resizeImgColorOrder, int* bytesPerPixelNeeded,
                         uint8_t (&placeholder)[kPlaceholderSlotSize]) {
  KoImage& image = *run.koImage;
  ImgfileIO& io = run.imgfileIO;
  *resizeImgColorOrder = image.colorOrder;
  *bytesPerPixelNeeded = 0;
  switch (run.paramSet.OutputProfileMode) {
    case 0:
      io.SetIccProfile(&image, false, nullptr, 0);
      *resizeImgColorOrder = kConfiguredColorOrder;
      break;
    case 1: {
      io.SetIccProfile(&image, false, image.info.pInIccProfileData, image.info.inIccProfileDataSize);
      const char* text = ProfilePlaceholderText(image.colorOrder);  // grey, CMYK and Lab have one
      if (text && image.info.outIccProfileDataSize <= 0) {
        std::memset(placeholder, 0, sizeof placeholder);
        std::memcpy(placeholder, text, std::strlen(text));
        io.SetIccProfile(&image, false, placeholder, sizeof placeholder);
      }
      break;
    }
    case 2: {
      io.SetIccProfile(&image, false, run.pOutIccProfileData, run.outIccProfileDataSize);
      const bool known = io.GetIccProfileColorOrder(
          run.pOutIccProfileData, static_cast<uint32_t>(run.outIccProfileDataSize), resizeImgColorOrder);
      if (!known || *resizeImgColorOrder == KO_CMYK) *bytesPerPixelNeeded = 4;
      const bool alphaOrder = image.colorOrder == KO_BGRA || image.colorOrder == KO_RGBA ||
                              image.colorOrder == KO_ABGR || image.colorOrder == KO_ARGB;
      if (*resizeImgColorOrder == kConfiguredColorOrder && alphaOrder) *resizeImgColorOrder = image.colorOrder;
      break;
    }
    default:
      break;
  }
}

// Enhancement into the resized output record; returns the engine result (0 when not called).
int EnhanceResized(Run& run, ImagePass& pass, int32_t resizeImgColorOrder) {
  KoImage& in = *run.koImage;
  KoImage& out = *run.koOutImage;
  ParameterSet& params = run.paramSet;
  ProcessingParams procPars;
  EngineInitProcessingParams(&procPars);
  params.cropTop = 0;
  params.cropLeft = 0;
  params.cropBottom = in.height - 1;
  params.cropRight = in.width - 1;
  procPars.resizeMode = static_cast<int32_t>(params.ResizeMode);
  procPars.cropTop = params.cropTop;
  procPars.cropLeft = params.cropLeft;
  procPars.cropBottom = params.cropBottom;
  procPars.cropRight = params.cropRight;
  procPars.reserved1 = params.reserved1;

  run.imgfileIO.CopyImageInfo(&in, &out);
  params.CalcResizeFactor();
  uint32_t outW = 0;
  uint32_t outH = 0;
  params.CalcOutputSize(&outW, &outH);
  // Sizes beyond the int range arrive negative, which the allocation refuses.
  pass.status = run.imgfileIO.AllocateMemory(&out, static_cast<int>(outW), static_cast<int>(outH),
                                             kConfiguredPixelLayout, resizeImgColorOrder, out.info.hasAlpha != 0);
  if (pass.status < 0) {
    pass.errMsg = u"Error allocating memory for resized output image.";
    pass.inHand = &in;
    return 0;
  }
  pass.inHand = &out;
  return EngineEnhanceResizeImage(run.engine, &in, &out, &procPars);
}

// The fields of a record that describe its pixel buffer, besides the pixels.
struct RecordShape {
  uint32_t width;
  uint32_t height;
  uint32_t bpl;
  int32_t colorOrder;
  int32_t pixelLayout;
};

RecordShape ShapeOf(const KoImage& image) {
  return {image.width, image.height, image.bpl, image.colorOrder, image.pixelLayout};
}

void RestoreShape(const RecordShape& shape, KoImage* image) {
  image->width = shape.width;
  image->height = shape.height;
  image->bpl = shape.bpl;
  image->colorOrder = shape.colorOrder;
  image->pixelLayout = shape.pixelLayout;
}

// Enhancement in place, repeated with -t on the image as loaded; returns the last engine result.
int EnhanceInPlace(Run& run, ImagePass& pass, int bytesPerPixelNeeded) {
  KoImage& image = *run.koImage;
  pass.inHand = &image;
  if (bytesPerPixelNeeded == 4) {
    pass.status = run.imgfileIO.ExpandBytesPerLine(&image, 4);
    if (pass.status < 0) {
      pass.errMsg = u"Error re-allocating memory for output image.";
      return 0;
    }
  }
  if (run.state.repeatCount < 1) return EngineEnhanceImage(run.engine, &image);

  // Every repeat starts from the image as loaded: its pixels, and the geometry and colour order that
  // an enhancement changes with them (a CMYK source comes back RGB, an output profile makes CMYK or
  // grey of RGB).
  const RecordShape loadedShape = ShapeOf(image);
  const size_t size = static_cast<size_t>(image.height) * image.bpl;
  auto* loaded = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  if (!loaded) {
    pass.status = kImgMemory;
    pass.errMsg = Utf8ToUtf16("Error allocating " + std::to_string(size) + " bytes of memory.");
    return 0;
  }
  if (size > 0) std::memcpy(loaded, image.pData, size);
  int result = 0;
  for (int i = 0; i < run.state.repeatCount; ++i) {
    RestoreShape(loadedShape, &image);
    if (size > 0) std::memcpy(image.pData, loaded, size);
    image.info.alreadyEnhanced = 0;
    result = EngineEnhanceImage(run.engine, &image);
  }
  std::free(loaded);
  return result;
}

void WriteTableRows(Run& run, const ImagePass& pass) {
  if (!run.resultTablesWanted) return;
  ImgfileIO& io = run.imgfileIO;
  const RunState& state = run.state;
  ReportWriteFailure(
      run, state.detailedResultsFn,
      io.WriteDetailedResults(false, pass.inHand, pass.inputMPixel, state.detailedResultsFn, state.debugValue));
  if (run.paramSet.RERmode != 0)
    ReportWriteFailure(run, state.redeyeResultsFn, io.WriteRedEyeResults(false, pass.inHand, state.redeyeResultsFn));
  if (run.paramSet.FDmode != 0)
    ReportWriteFailure(run, state.facedetResultsFn, io.WriteFaceDetResults(false, pass.inHand, state.facedetResultsFn));
}

// Loads, checks and enhances the image; the pass's status, message and record in hand tell the
// outcome. False when the image was not loaded.
bool LoadAndEnhance(Run& run, ImagePass& pass) {
  KoImage& image = *run.koImage;
  ImgfileIO& io = run.imgfileIO;
  image.pixelLayout = kConfiguredPixelLayout;
  io.lastError[0] = 0;
  pass.inHand = &image;

  if (!pass.nameProblem.empty()) {
    // The name cannot be used whole: nothing is loaded, and the record shows no stale name.
    std::memset(image.fileName, 0, sizeof image.fileName);
    pass.status = kInputNameFailed;
    pass.errMsg = pass.nameProblem;
    ++run.state.errorCount;
    return false;
  }
  pass.status = run.state.engineCodecs ? io.LoadImageFile_Engine(pass.name.c_str(), &image)
                                       : io.LoadImageFile(pass.name.c_str(), &image);
  if (pass.status < 0) {
    ++run.state.errorCount;
    pass.errMsg = Message(io.lastError);
    return false;
  }
  // Loaded, but not cleanly: the line tells so (unless a later failure has more to say), and the
  // picture is never saved over its source.
  if (!io.loadDamage.empty()) {
    pass.sourceDamage = io.loadDamage;
    pass.errMsg = Message(io.lastError);
  }

  pass.inputMPixel = static_cast<uint32_t>(image.width * image.height) / 1048576.0;
  if (run.state.forceEnhance) image.info.alreadyEnhanced = 0;
  if (run.state.cameraOnly && HasCameraExifData(&image) == 0) {
    pass.status = -1;
    pass.errMsg = u"No camera image, No Enhancement. ";
    return true;
  }

  int32_t resizeImgColorOrder = 0;
  int bytesPerPixelNeeded = 0;
  uint8_t placeholder[kPlaceholderSlotSize];
  ChooseOutputProfile(run, &resizeImgColorOrder, &bytesPerPixelNeeded, placeholder);
  const int engineResult = run.paramSet.ResizeOn == 1 ? EnhanceResized(run, pass, resizeImgColorOrder)
                                                      : EnhanceInPlace(run, pass, bytesPerPixelNeeded);
  if (engineResult < 0) {
    ++run.state.errorCount;
    char enhanceLastError[kEngineErrorSize] = {};
    EngineGetLastError(run.engine, enhanceLastError);
    enhanceLastError[kEngineErrorSize - 1] = 0;
    char16_t text[kMessageCapacity];
    Utf8ToWideBuffer(text, kMessageCapacity, enhanceLastError);
    pass.errMsg = text;
    pass.status = engineResult - 100;
  }
  WriteTableRows(run, pass);
  return true;
}

// Builds the output name into the pass; false (and the image failed) when it does not fit.
bool BuildOutputName(Run& run, ImagePass& pass) {
  std::u16string output;
  size_t limit = kMaxImageName;
  if (run.state.useBasePath) {
    output = BaseFolderOutputName(run.state.destImagePath, pass.name);
    limit = kMaxShortName;
    if (output.size() <= limit) WideCopy(run.state.destImagePath, kNameCapacity, output.c_str());
  } else {
    output = SuffixedOutputName(pass.name, run.state.quilmoMarker, run.state.sameName);
  }
  if (output.size() > limit) {
    if (pass.status == 0) {
      pass.status = kOutputNameFailed;
      pass.errMsg = Utf8ToUtf16("Output file name too long (more than " + std::to_string(limit) +
                                " characters): " + Utf16ToUtf8(output) + " ");
    }
    return false;
  }
  SetNameUsed(pass, output);
  return true;
}

// --- saves that would lose data ---

// A file's identity (device, inode): the same whichever name or link reaches it.
using FileIdentity = std::pair<uint64_t, uint64_t>;

bool IdentityOf(const std::u16string& name, FileIdentity* identity) {
  FileStatus status;
  if (!WideStat(name.c_str(), &status)) return false;
  *identity = {status.device, status.inode};
  return true;
}

// Refuses a save over a file written earlier in this run, over the image's own source without -i,
// and (with -i) over a source that holds more images than the one saved or that did not decode
// cleanly (the saved picture would replace the file's intact part with what the decoder filled in).
// False, with the pass failed (-6) and the reason in its message, when the save must not happen.
bool SaveLosesNothing(Run& run, ImagePass& pass, const std::set<FileIdentity>& written) {
  const std::u16string target = run.imgfileIO.FinalSaveName(pass.nameUsed, pass.inHand, run.state.engineCodecs);
  if (target.size() > kMaxImageName) return true;  // the saver refuses the name itself
  FileIdentity targetIdentity;
  if (!IdentityOf(target, &targetIdentity)) return true;  // a new file
  FileIdentity sourceIdentity;
  std::string why;
  if (written.count(targetIdentity) != 0) {
    why = "a file written earlier in this run";
  } else if (IdentityOf(pass.name, &sourceIdentity) && sourceIdentity == targetIdentity) {
    if (!run.state.sameName)
      why = "it is the source image file, which only -i replaces";
    else if (ImgfileIO::SourceHoldsMoreImages(pass.name.c_str()))
      why = "the source holds more than one image, and only the first would be saved";
    else if (!pass.sourceDamage.empty())
      why = "the source ended early or holds corrupt data: " + pass.sourceDamage;
  }
  if (why.empty()) return true;
  SetNameUsed(pass, target);
  pass.status = kImgDestOpenFailed;
  pass.errMsg = Utf8ToUtf16("Error saving image file " + Utf16ToUtf8(target) + " (" + why + "), not saved. ");
  return false;
}

void SaveImage(Run& run, ImagePass& pass, std::set<FileIdentity>& written) {
  if (pass.hasDestination) {
    if (pass.destination.size() > kMaxShortName) {
      pass.status = kOutputNameFailed;
      pass.errMsg = u"Destination name too long (more than 259 characters), not saved. ";
      return;
    }
    SetNameUsed(pass, pass.destination);
  }
  if (!SaveLosesNothing(run, pass, written)) return;
  ImgfileIO& io = run.imgfileIO;
  pass.status = run.state.engineCodecs ? io.SaveImageFile_Engine(pass.nameUsed, pass.inHand, kImageNameCapacity)
                                       : io.SaveImageFile(pass.nameUsed, pass.inHand, kImageNameCapacity);
  if (pass.status < 0) {
    pass.errMsg = Message(io.lastError);
    return;
  }
  FileIdentity savedIdentity;
  if (IdentityOf(pass.nameUsed, &savedIdentity)) written.insert(savedIdentity);
}

// The image's line of the result log; a line end or tab in a field (a blank list line, a name that
// holds one) is written as a visible escape, so that every image keeps exactly one line.
void WriteResultLine(Run& run, const ImagePass& pass) {
  const KoImage& record = *pass.inHand;
  const std::u16string imageSrcName =
      Utf8ToUtf16(std::string_view(record.fileName, strnlen(record.fileName, sizeof record.fileName)));
  std::u16string line = Utf8ToUtf16(std::to_string(pass.status));
  line += u'|';
  line += EscapeFieldBreaks(imageSrcName);
  line += u'|';
  line += EscapeFieldBreaks(std::u16string_view(pass.nameUsed));
  line += u'|';
  line += EscapeFieldBreaks(pass.errMsg);
  line += u'\n';
  run.resFile.Write(line);
  FlushResultLog(run);
}

void ProcessImage(Run& run, ImagePass& pass, std::set<FileIdentity>& written) {
  SetNameUsed(pass, pass.name);
  if (!LoadAndEnhance(run, pass)) {
    WriteResultLine(run, pass);
    return;
  }
  if (run.state.saveImages && BuildOutputName(run, pass) && pass.status == 0) SaveImage(run, pass, written);
  std::free(run.koImage->pData);
  run.koImage->pData = nullptr;
  WriteResultLine(run, pass);
}

}  // namespace

void TrimLineEnd(std::u16string& name) {
  while (name.size() > 1 && (name.back() == u'\n' || name.back() == u'\r')) name.pop_back();
}

bool SplitDestination(std::u16string& name, std::u16string* destination) {
  if (name.size() < 3) return false;
  const size_t bar = name.find_last_of(u'|');
  if (bar == std::u16string::npos || bar < 5) return false;
  *destination = name.substr(bar + 1);
  name.erase(bar);
  return true;
}

int HasCameraExifData(const KoImage* image) {
  const ImageInfo& info = image->info;
  constexpr float kUnsetBelow = -32767.0f;
  if (info.aperture > kUnsetBelow || info.brightness > kUnsetBelow) return 1;
  if (info.contrast != kUnsetShort) return 1;
  if (info.exposuretime > kUnsetBelow) return 1;
  if (info.flash != kUnsetShort) return 1;
  if (info.fnumber > kUnsetBelow) return 1;
  if (info.isospeedrating != kUnsetShort || info.lightsource != kUnsetShort || info.orientation != kUnsetShort)
    return 1;
  return 0;
}

std::u16string SuffixedOutputName(std::u16string_view name, std::u16string_view suffix, bool sameName) {
  std::u16string output(name);
  const size_t dot = LastDotInFileName(output);
  if (dot != std::u16string::npos) output.erase(dot);
  if (!sameName) output += suffix;
  return output;
}

std::u16string BaseFolderOutputName(std::u16string_view destImagePath, std::u16string_view name) {
  const size_t slash = destImagePath.find_last_of(u'/');
  std::u16string output(slash == std::u16string_view::npos ? std::u16string_view()
                                                           : destImagePath.substr(0, slash + 1));
  std::u16string_view filePart = name.substr(FileNameStart(name));
  filePart = filePart.substr(0, filePart.find(u'.'));
  output += filePart;
  return output;
}

void RunImageLoop(Run& run) {
  std::set<FileIdentity> written;  // every file the run has saved
  for (bool first = true;; first = false) {
    ImagePass pass;
    if (!NextName(run, pass, first)) break;
    ProcessImage(run, pass, written);
  }
}
