// The three tab-separated result tables (UTF-16LE): detailed values per image, detected faces and
// detected red eyes. A header call creates or empties its table; a data call appends to it. A table
// that cannot be opened is skipped, and an open or write that fails is returned to the caller as the
// system's error number. Texts in cells never hold a raw tab or line end.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <string_view>

#include "common/field_text.h"
#include "common/platform.h"
#include "engine/analysis_record.h"
#include "imagefile/imgfile_io.h"

namespace {

// A line of a table, built as UTF-8 and written in one piece.
class Line {
 public:
  // Formats printf-style into a 512-byte stack buffer first, and only when the text does not fit
  // does it format again into a string of the exact size. A negative result (a format error)
  // appends nothing. For example, a 600-character result gives needed = 600, so it is formatted a
  // second time into a 600-character string.
  void Add(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    char buffer[512];
    va_list copy;
    // The first vsnprintf uses up the argument list it is given, so it works on a copy and leaves
    // args intact for the second pass.
    va_copy(copy, args);
    const int needed = std::vsnprintf(buffer, sizeof buffer, format, copy);
    va_end(copy);
    // needed counts characters without the terminating zero, so a value of 512 or more means the
    // buffer cut the text short.
    if (needed >= static_cast<int>(sizeof buffer)) {
      std::string large(static_cast<size_t>(needed), '\0');
      // Passing size() + 1 lets vsnprintf put its terminating zero in the string's own terminator
      // slot, so the string keeps exactly needed characters.
      std::vsnprintf(large.data(), large.size() + 1, format, args);
      text_ += large;
    } else if (needed > 0) {
      // A zero-length result and an error both leave text_ unchanged.
      text_.append(buffer, static_cast<size_t>(needed));
    }
    va_end(args);
  }
  void AddText(std::string_view text) { text_ += text; }
  // A text from outside (a file name, an engine or profile text), its tabs and line ends escaped.
  void AddCellText(std::string_view text) { text_ += EscapeFieldBreaks(text); }
  const std::string& Text() const { return text_; }

 private:
  // Holds the whole of one header or one image's rows until WriteTable writes it in a single call.
  std::string text_;
};

// Writes the lines into the table: creates or empties it for a header, appends otherwise. Returns
// 0, or the system's error number when the table could not be opened or what was written did not
// reach the file.
int WriteTable(const char16_t* tableName, bool header, const std::string& text) {
  // A local file object: it is opened, written and closed within this one call.
  Utf16TextFile file;
  // errno is cleared so that an Open that fails without setting it reports EIO instead of an
  // earlier call's leftover error number.
  errno = 0;
  // The second argument asks for appending. A header call passes false, so the table is created or
  // emptied before the header goes in.
  if (!file.Open(tableName, !header)) return errno != 0 ? errno : EIO;
  file.WriteUtf8(text);
  file.Close();
  // The write error is read only after Close, and it is what the caller gets back: 0 when all went
  // well.
  return file.WriteError();
}

// A text field of an engine record, read no further than the field itself.
std::string_view FieldText(const char (&field)[1024]) { return std::string_view(field, strnlen(field, sizeof field)); }

// The source file name, read up to its first zero or to the end of the 1024-byte field.
std::string_view SourceNameOf(const KoImage* image) { return FieldText(image->fileName); }

// --- the detailed table ---

// The analysis values of the engine's AnalysisRecord that the table prints, in column order: the
// field, its number of values and their type. The block behind pClassRecord follows them.
enum class Value { Float, Int32, UInt8 };
// Each entry drives both the header and the data cells. heading holds one tab-ended cell per
// value, so "bgrmeans\t\t\t" spans the three bgrmeans values.
struct AnalysisField {
  const char* heading;  // the header cells of the field (the first holds the name)
  // The byte offset of the field inside AnalysisRecord, taken with offsetof.
  size_t offset;
  // The number of consecutive values stored at offset, which is also the number of cells the field
  // fills.
  int count;
  Value type;
};
// Because the offset comes from offsetof, the record's layout can change without breaking the
// table. The array's order alone sets the column order.
#define QUILMO_FIELD(heading, field, count, type) \
  AnalysisField { heading, offsetof(AnalysisRecord, field), count, Value::type }
// The counts add up to 111 cells: 24 for the eight three-value fields, 4 for the sat values, 2 for
// sectmaxix, 33 for secthist, 6 for BP and WP, 7 for the scene flags, 5 for the z scalars and 30
// for zclassdist and zprob.
constexpr AnalysisField kAnalysisFields[] = {
    QUILMO_FIELD("bgrmeans\t\t\t", bgrmeans, 3, Float),
    QUILMO_FIELD("bgrsigmas\t\t\t", bgrsigmas, 3, Float),
    QUILMO_FIELD("bgrmins\t\t\t", bgrmins, 3, Float),
    QUILMO_FIELD("bgrmaxs\t\t\t", bgrmaxs, 3, Float),
    QUILMO_FIELD("xyzmeans\t\t\t", xyzmeans, 3, Float),
    QUILMO_FIELD("xyzsigmas\t\t\t", xyzsigmas, 3, Float),
    QUILMO_FIELD("xyzmins\t\t\t", xyzmins, 3, Float),
    QUILMO_FIELD("xyzmaxs\t\t\t", xyzmaxs, 3, Float),
    QUILMO_FIELD("satmean\t", satmean, 1, Float),
    QUILMO_FIELD("satsigma\t", satsigma, 1, Float),
    QUILMO_FIELD("satmin\t", satmin, 1, Float),
    QUILMO_FIELD("satmax\t", satmax, 1, Float),
    QUILMO_FIELD("sectmaxix\t", sectmaxix, 1, Int32),
    QUILMO_FIELD("sectmaxix2\t", sectmaxix2, 1, Int32),
    QUILMO_FIELD(nullptr, secthist, 33, Float),  // its headings are numbered (AddAnalysisHeadings)
    QUILMO_FIELD("BP\t\t\t", BP, 3, Float),
    QUILMO_FIELD("WP\t\t\t", WP, 3, Float),
    QUILMO_FIELD("skin\t", skin, 1, Float),
    QUILMO_FIELD("sky\t", sky, 1, Float),
    QUILMO_FIELD("veg\t", veg, 1, Float),
    QUILMO_FIELD("snow\t", snow, 1, Float),
    QUILMO_FIELD("night\t", night, 1, Float),
    QUILMO_FIELD("tungsten\t", tungsten, 1, Float),
    QUILMO_FIELD("strongtungsten\t", strongtungsten, 1, Float),
    QUILMO_FIELD("zclass\t", zclass, 1, UInt8),
    QUILMO_FIELD("zclassmean\t", zclassmean, 1, Float),
    QUILMO_FIELD("z012balance\t", z012balance, 1, Float),
    QUILMO_FIELD("shadowfac\t", shadowfac, 1, Float),
    QUILMO_FIELD("shadowfac_wght\t", shadowfac_wght, 1, Float),
    QUILMO_FIELD("zclassdist\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t", zclassdist, 15, Float),
    QUILMO_FIELD("zprob\t1\t2\t3\t4\t5\t6\t7\t8\t9\t10\t11\t12\t13\t14\t", zprob, 15, Float),
};
#undef QUILMO_FIELD

// The headings of the class block's values, in the order of AnalysisClassRecord::classValues.
constexpr const char* kClassHeadings =
    "CL_LRBck\tCL_TDBck\tCL_Flash\tCL_Exp\tCL_Cnt1\tCL_Cnt2\tCL_SkyI\tCL_SkinI\tCL_VegI\tCL_Bck\tCL_BckSky\t"
    "CL_SkyVeg\tCL_Portrait\tCL_Indoors\tCL_UglyI\tCL_GrayMean\t"
    "CL_GrayMax\tCL_HighSatMean\tCL_HighSatMax\tCL_TuI\tCL_H2OI\tCL_BlackMean\tCL_BlackMax\tCL_WhiteMean\t"
    "CL_WhiteMax\tCL_MultiColor\tCL_Monochrome1\tCL_Monochrome2\t";
// Used only to write empty cells when the class block is missing (the class values plus the two
// skin-histogram cells).
constexpr int kClassValueCount = CL_Count;

// Number of cells of the analysis block.
constexpr int kAnalysisCellCount = 142;

// The memcpy reads a value at any byte offset without needing the address to be aligned for T.
template <typename T>
T ReadAt(const uint8_t* record, size_t offset) {
  T value;
  std::memcpy(&value, record + offset, sizeof value);
  return value;
}

void AddAnalysisHeadings(Line& line) {
  for (const auto& field : kAnalysisFields) {
    if (field.heading) {
      line.AddText(field.heading);
      continue;
    }
    line.AddText("secthist\t");
    // Each heading is the bin number and its start angle, with 32 bins of 11.25 degrees each. i =
    // 1 gives "1 / 0.00", i = 2 gives "2 / 11.25" and i = 32 gives "32 / 348.75". Together with
    // "secthist" this makes the field's 33 cells.
    for (int i = 1; i <= 32; ++i) line.Add("%i / %2.2f\t", i, (i - 1) * 360 * 0.03125);
  }
  // The class headings follow the field table, in the same order AddAnalysisCells prints
  // classValues.
  line.AddText(kClassHeadings);
  line.AddText("shist_Skin_center\tshist_skin_whole\tglow\t");
}

// The analysis cells of one image. Cells whose record the engine did not provide stay empty.
void AddAnalysisCells(Line& line, const void* pAnalysis) {
  // With no record, 142 empty cells keep the later columns under their headings. That count is the
  // 111 field cells plus 28 class cells, 2 skin-histogram cells and glow.
  if (!pAnalysis) {
    for (int i = 0; i < kAnalysisCellCount; ++i) line.AddText("\t");
    return;
  }
  const auto* bytes = static_cast<const uint8_t*>(pAnalysis);
  for (const auto& field : kAnalysisFields) {
    for (int i = 0; i < field.count; ++i) {
      switch (field.type) {
        case Value::Float:
          // Float and Int32 values sit 4 bytes apart, while UInt8 values (below) sit 1 byte apart.
          line.Add("%0.3f\t", static_cast<double>(ReadAt<float>(bytes, field.offset + 4 * i)));
          break;
        case Value::Int32:
          line.Add("%i\t", ReadAt<int32_t>(bytes, field.offset + 4 * i));
          break;
        case Value::UInt8:
          line.Add("%i\t", static_cast<int>(ReadAt<uint8_t>(bytes, field.offset + i)));
          break;
      }
    }
  }
  const auto* analysis = static_cast<const AnalysisRecord*>(pAnalysis);
  // The class block is reached through a pointer and may be absent even when the analysis record
  // exists.
  if (const AnalysisClassRecord* classRecord = analysis->pClassRecord) {
    for (float value : classRecord->classValues) line.Add("%0.3f\t", static_cast<double>(value));
    line.Add("%0.3f\t%0.3f\t", static_cast<double>(classRecord->shistSkinCenter),
             static_cast<double>(classRecord->shistSkinWhole));
  } else {
    // Only the class block's cells are left empty here; glow lives in the main record and is still
    // printed below.
    for (int i = 0; i < kClassValueCount + 2; ++i) line.AddText("\t");
  }
  line.Add("%0.3f\t", static_cast<double>(analysis->glow));
}

// AddDetailedRow must emit exactly these cells in this order, and both must use the same detailed
// flag, or the data falls under the wrong headings.
void AddDetailedHeader(Line& line, bool detailed) {
  line.AddText("Orig.filename\t");
  line.AddText("isMonochrome\tisArtificial\t");
  line.AddText("IE applied\tRER applied\tNR applied\tlocalSHP applied\t");
  line.AddText("globalSHP applied\tFD applied\tresize applied\t");
  line.AddText("brightn.corr. strength\tcolor corr. strength\tcontr corr. strength\t");
  line.AddText("noise strength if nr applied\t");
  line.AddText("ICC input profile\tICC output profile\t");
  line.AddText("Error value\t");
  line.AddText("ICC info\t");
  line.AddText("number of detected faces\t");
  for (int i = 0; i < 4; ++i) line.Add("likelihood of orientation %d\t", i);
  if (detailed) AddAnalysisHeadings(line);
  line.AddText("horiz.resize-factor\tvertical resize-factor\t");
  line.AddText("ROI top\tROI left\tROI bottom\tROI right\t");
  line.AddText("input image size in MPixel\t");
  line.AddText("output image size in MPixel\t");
  line.AddText("processing time in sec.\t");
  line.AddText("processing speed input-MPixel per sec.\t");
  line.AddText("processing speed output-MPixel per sec.\t");
  line.AddText("flash\tlightsource\tsharpness\tcontrast\tsaturation\t");
  line.AddText("isospeedrating\tshutterspeed\texposuretime\taperture\t");
  line.AddText("fnumber\tbrightness\torientation\t");
  line.AddText("ResolutionX\tResolutionY\tResolutionUnit\t");
  line.AddText("FileFormat\t");
  line.AddText("\n");
}

// Any value not listed, including an unset one, is shown as RGB.
const char* ColorSpaceWord(int32_t colorSpace) {
  switch (colorSpace) {
    case KO_CMYK:
      return "CMYK";
    case KO_Gray:
      return "Gray";
    case KO_Lab:
      return "Lab";
    default:
      return "RGB";
  }
}

// A camera value cell: the number when the file gave one, else empty.
void AddCameraCell(Line& line, int16_t value) {
  // kUnsetShort marks a value the file did not give; only values above it are printed. Either way
  // the tab keeps the column in place.
  if (value > kUnsetShort) line.Add("%d", value);
  line.AddText("\t");
}
void AddCameraCell(Line& line, float value) {
  if (value > kUnsetFloat) line.Add("%0.3f", static_cast<double>(value));
  line.AddText("\t");
}

void AddResolutionCells(Line& line, const ImageInfo& info) {
  switch (info.ResolutionUnit) {
    case kResolutionUndefined:
      line.AddText("\t\tundefined res. unit\t");
      break;
    case 0:
      line.AddText("\t\tno res. unit\t");
      break;
    case 1:
      line.Add("%0.3f\t%0.3f\tpix.per inch\t", static_cast<double>(info.ResolutionX),
               static_cast<double>(info.ResolutionY));
      break;
    case 2:
      line.Add("%0.3f\t%0.3f\tpix.per cm\t", static_cast<double>(info.ResolutionX),
               static_cast<double>(info.ResolutionY));
      break;
    default:  // a unit the table has no word for: three empty cells keep the columns in place
      line.AddText("\t\t\t");
      break;
  }
}

// Values 0 to 4 pick a word, and each word carries its own tab. Negative or larger values give a
// single empty cell.
void AddFileFormatCell(Line& line, int32_t fileFormat) {
  static constexpr const char* kWords[] = {"undefined image source format\t", "JPEG image source format\t",
                                           "TIFF image source format\t", "PNG image source format\t",
                                           "BMP image source format\t"};
  if (fileFormat >= 0 && fileFormat < static_cast<int32_t>(std::size(kWords)))
    line.AddText(kWords[fileFormat]);
  else
    line.AddText("\t");
}

// Megapixels per second; 0 when the engine reported no processing time.
double Speed(double megapixels, double seconds) { return seconds == 0.0 ? 0.0 : megapixels / seconds; }

// The row and the header are built in parallel, so every cell here lines up with its heading in
// AddDetailedHeader.
void AddDetailedRow(Line& line, const KoImage& image, double inputMPixel, bool detailed) {
  const ImageResults& r = image.results;
  const ImageInfo& info = image.info;
  line.AddCellText(SourceNameOf(&image));
  line.AddText("\t");
  line.Add("%d\t%d\t", r.isMonochrome, r.isArtificial);
  line.Add("%d\t%d\t%d\t%d\t%d\t", r.ieApplied, r.rerApplied, r.nrApplied, r.localShpApplied, r.globalShpApplied);
  line.Add("%d\t", r.fdApplied);
  line.Add("%d\t", r.resizeApplied);
  line.Add("%0.2f\t%0.2f\t%0.2f\t", r.brightnessCorrStrength, r.colorCorrStrength, r.contrastCorrStrength);
  line.Add("%0.2f\t", r.noiseStrength);
  line.AddCellText(FieldText(r.inputProfileDescription));
  // The profile description and this suffix share one cell, because the tab comes only at the end
  // of the suffix.
  line.Add(" (applied=%d) input color space %s\t", r.inputProfileApplied, ColorSpaceWord(r.inputColorSpace));
  line.AddCellText(FieldText(r.outputProfileDescription));
  line.Add(" (applied=%d)\t", r.outputProfileApplied);
  // A cms error of 0 is written as words, and any other value as its number.
  if (r.cmsError == 0)
    line.AddText("no cms error\t");
  else
    line.Add("%d\t", r.cmsError);
  line.AddCellText(FieldText(r.iccInfo));
  line.AddText("\t");
  line.Add("%u\t", r.numFaces);
  for (double likelihood : r.orientationLikelihood) line.Add("%0.2f\t", likelihood);
  if (detailed) AddAnalysisCells(line, image.pAnalysis);
  line.Add("%0.3f\t%0.3f\t", r.resizeFactorX, r.resizeFactorY);
  line.Add("%d\t%d\t%d\t%d\t", r.roiTop, r.roiLeft, r.roiBottom, r.roiRight);
  // width * height is divided by 2^20. For example, 2048 × 1536 = 3,145,728 pixels gives 3.00.
  const double outputMPixel = static_cast<uint32_t>(image.width * image.height) / 1048576.0;
  line.Add("%0.2f\t", inputMPixel);
  line.Add("%0.2f\t", outputMPixel);
  line.Add("%0.3f\t", r.processingTime);
  // When the processing time is 0, both speeds show 0 instead of a division by zero.
  line.Add("%0.3f\t", Speed(inputMPixel, r.processingTime));
  line.Add("%0.3f\t", Speed(outputMPixel, r.processingTime));
  AddCameraCell(line, info.flash);
  AddCameraCell(line, info.lightsource);
  AddCameraCell(line, info.sharpness);
  AddCameraCell(line, info.contrast);
  AddCameraCell(line, info.saturation);
  AddCameraCell(line, info.isospeedrating);
  AddCameraCell(line, info.shutterspeed);
  AddCameraCell(line, info.exposuretime);
  AddCameraCell(line, info.aperture);
  AddCameraCell(line, info.fnumber);
  AddCameraCell(line, info.brightness);
  // The orientation is written with three decimals only when it is above kUnsetShort; otherwise
  // its cell stays empty.
  if (info.orientation > kUnsetShort) line.Add("%0.3f", static_cast<double>(info.orientation));
  line.AddText("\t");
  AddResolutionCells(line, info);
  AddFileFormatCell(line, info.FileFormat);
  line.AddText("\n");
}

}  // namespace

// A data call without an image writes nothing and returns 0. A nonzero debugValue adds the
// analysis columns, so the header call and the data calls need the same debugValue for the columns
// to match.
int ImgfileIO::WriteDetailedResults(bool header, const KoImage* image, double megapixels, const char16_t* fileName,
                                    int debugValue) {
  if (!header && !image) return 0;
  Line line;
  if (header)
    AddDetailedHeader(line, debugValue != 0);
  else
    AddDetailedRow(line, *image, megapixels, debugValue != 0);
  return WriteTable(fileName, header, line.Text());
}

// A data call writes one row per listed face, or a single row of zeros when the image has no
// faces. Every row repeats the file name and the face count.
int ImgfileIO::WriteFaceDetResults(bool header, const KoImage* image, const char16_t* fileName) {
  if (!header && !image) return 0;
  Line lines;
  if (header) {
    lines.AddText("Orig.filename\tNumber of detected faces\tFace nr.\t");
    lines.AddText("CenterX\tCenterY\tSizeX\tSizeY\tReliability\torientation\n");
  } else {
    const ImageResults& r = image->results;
    const std::string_view name = SourceNameOf(image);
    if (r.numFaces == 0) {
      lines.AddCellText(name);
      // The zero row fills every column, so an image without faces still appears in the table.
      lines.Add("\t%u\t0\t0\t0\t0\t0\t0.0\t0\n", r.numFaces);
    }
    // Rows stop at the capacity of the faces array, while the count column still shows numFaces.
    // For example, with 10 slots and 12 reported faces there are 10 rows, each saying 12.
    const uint32_t listed = std::min<uint32_t>(r.numFaces, std::size(r.faces));
    for (uint32_t i = 0; i < listed; ++i) {
      const FaceRecord& face = r.faces[i];
      lines.AddCellText(name);
      lines.Add("\t%u\t", r.numFaces);
      // Face numbers in the table start at 1.
      lines.Add("%d\t%d\t", static_cast<int>(i + 1), face.centerX);
      lines.Add("%d\t", face.centerY);
      lines.Add("%d\t", face.sizeX);
      lines.Add("%d\t", face.sizeY);
      lines.Add("%0.3f\t", face.reliability);
      lines.Add("%d\n", face.orientation);
    }
  }
  // A header call creates or empties the table, and a data call appends its rows.
  return WriteTable(fileName, header, lines.Text());
}

// Works like the face table, but every row carries both the detected count and the processed
// count, and rows stop at the capacity of the redEyes array.
int ImgfileIO::WriteRedEyeResults(bool header, const KoImage* image, const char16_t* fileName) {
  if (!header && !image) return 0;
  Line lines;
  if (header) {
    lines.AddText("Orig.filename\t");
    lines.AddText("Number of detected redeyes\t");
    lines.AddText("Number of processed redeyes\tRedeye nr.\t");
    lines.AddText("CenterX\tCenterY\tSize\tReliability\tprocessed\n");
  } else {
    const ImageResults& r = image->results;
    const std::string_view name = SourceNameOf(image);
    if (r.numRedEyesDetected == 0) {
      lines.AddCellText(name);
      // The zero row keeps both counts, so an image with no detected eyes still shows how many
      // were processed.
      lines.Add("\t%u\t%u\t0\t0\t0\t0\t0.0\t0\n", r.numRedEyesDetected, r.numRedEyesProcessed);
    }
    const uint32_t listed = std::min<uint32_t>(r.numRedEyesDetected, std::size(r.redEyes));
    for (uint32_t i = 0; i < listed; ++i) {
      const RedEyeRecord& eye = r.redEyes[i];
      lines.AddCellText(name);
      lines.Add("\t%u\t%u\t", r.numRedEyesDetected, r.numRedEyesProcessed);
      lines.Add("%d\t%d\t", static_cast<int>(i + 1), eye.centerX);
      lines.Add("%d\t", eye.centerY);
      lines.Add("%d\t", eye.size);
      lines.Add("%0.3f\t", eye.reliability);
      lines.Add("%d\n", eye.processed);
    }
  }
  // As with the face table, a header call starts the file afresh and a data call appends to it.
  return WriteTable(fileName, header, lines.Text());
}
