/*
 * Describes every parameter key in one table and drives both reading and writing from it. Each row
 * holds the section and key, the value kind, the byte offset of the matching ParameterSet field, a
 * read default, a clamp and the row's place in the written file. Reading loads the file once and
 * walks the rows in table order, either kEnhancementKeyCount rows or all of them, storing each
 * converted and clamped value through its offset. Writing walks the write positions from 1 to
 * kWriteCount, finds the row holding each position, and gathers the texts in an OnCommit writer,
 * so the file is replaced only at the end.
 */
#include "params/parameter_keys.h"

#include <sys/stat.h>

#include <cerrno>
#include <iterator>
#include <string>
#include <utility>

#include "common/platform.h"
#include "common/text_conv.h"
#include "params/ini_reader_writer.h"
#include "params/parameter_set.h"

namespace {

// Offsets of the three colour groups and of the members inside a group; adding a group's offset to
// a member's gives the nested field, e.g. kSky + kBri is sky.brightness.
constexpr size_t kSkin = offsetof(ParameterSet, skin);
constexpr size_t kSky = offsetof(ParameterSet, sky);
constexpr size_t kVeg = offsetof(ParameterSet, veg);
constexpr size_t kHue = offsetof(ColorGroup, huerotation);
constexpr size_t kSat = offsetof(ColorGroup, saturation);
constexpr size_t kBri = offsetof(ColorGroup, brightness);
constexpr size_t kCon = offsetof(ColorGroup, contrast);
constexpr size_t kStr = offsetof(ColorGroup, strength);

#define FIELD(name) offsetof(ParameterSet, name)

// Rows without a clamp.
constexpr ParameterKey Plain(const char16_t* section, const char16_t* key, KeyKind kind, size_t offset,
                             double readDefault, int write, bool global = false) {
  // Fills the row in member order with no text default, no clamp, no limit or replacement and no
  // second write position.
  return {section, key, kind, offset, readDefault, nullptr, KeyClamp::None, 0, 0.0, write, 0, global};
}

constexpr ParameterKey Clamped(const char16_t* section, const char16_t* key, KeyKind kind, size_t offset,
                               double readDefault, int write, KeyClamp clamp, uint32_t limit = 0,
                               double replacement = 0.0) {
  // Like Plain but with a clamp; limit and replacement matter only to the clamps that use them,
  // and a clamped row is never a global correction.
  return {section, key, kind, offset, readDefault, nullptr, clamp, limit, replacement, write, 0, false};
}

}  // namespace

std::span<const ParameterKey> ParameterKeys() {
  using K = KeyKind;
  using C = KeyClamp;
  // Read order is row order, while file order is writePosition: nrmonostrength (11) is written
  // before nrstrength (12), and gastrength, the 13th row, is written 16th. Positions 1 to 61 each
  // belong to exactly one row, with AFFmode holding both 43 and 61.
  static const ParameterKey table[] = {
      Plain(u"Gpars", u"brightness", K::Float, FIELD(brightness), 0.0, 1, true),
      Plain(u"Gpars", u"contrast", K::Float, FIELD(contrast), 0.0, 2, true),
      Plain(u"Gpars", u"saturation", K::Float, FIELD(saturation), 0.0, 3, true),
      Plain(u"Gpars", u"b", K::Float, FIELD(b), 0.0, 4, true),
      Plain(u"Gpars", u"g", K::Float, FIELD(g), 0.0, 5, true),
      Plain(u"Gpars", u"r", K::Float, FIELD(r), 0.0, 6, true),
      Plain(u"Gpars", u"shpglobalstrength", K::Float, FIELD(shpglobalstrength), 0.0, 7),
      Plain(u"Gpars", u"brstrength", K::Float, FIELD(brstrength), 0.5, 8),
      Plain(u"Gpars", u"ccstrength", K::Float, FIELD(ccstrength), 0.5, 9),
      Plain(u"Gpars", u"shplocalstrength", K::Float, FIELD(shplocalstrength), 0.5, 10),
      Plain(u"Gpars", u"nrstrength", K::Float, FIELD(nrstrength), 0.5, 12),
      Plain(u"Gpars", u"nrmonostrength", K::Float, FIELD(nrmonostrength), 0.5, 11),
      Plain(u"Gpars", u"gastrength", K::Float, FIELD(gastrength), 0.5, 16),
      Plain(u"Gpars", u"rerstrength", K::Float, FIELD(rerstrength), 0.5, 13),
      Plain(u"Gpars", u"fdstrength", K::Float, FIELD(fdstrength), 0.5, 14),
      Plain(u"Gpars", u"eyestrength", K::Float, FIELD(eyestrength), 0.5, 15),
      Plain(u"Lpars", u"highlightfac", K::Float, FIELD(highlightfac), 0.5, 17),
      Plain(u"Lpars", u"shadowfac", K::Float, FIELD(shadowfac), 0.5, 18),
      Plain(u"Lpars", u"colorfac", K::Float, FIELD(colorfac), 0.5, 19),
      Plain(u"Lpars.skin", u"huerotation", K::Float, kSkin + kHue, 0.0, 22),
      Plain(u"Lpars.skin", u"saturation", K::Float, kSkin + kSat, 0.0, 23),
      Plain(u"Lpars.skin", u"brightness", K::Float, kSkin + kBri, 0.0, 24),
      Plain(u"Lpars.skin", u"contrast", K::Float, kSkin + kCon, 0.0, 25),
      Plain(u"Lpars.skin", u"strength", K::Float, kSkin + kStr, 1.0, 26),
      Plain(u"Lpars.sky", u"huerotation", K::Float, kSky + kHue, 0.0, 27),
      Plain(u"Lpars.sky", u"saturation", K::Float, kSky + kSat, 0.0, 28),
      Plain(u"Lpars.sky", u"brightness", K::Float, kSky + kBri, 0.0, 29),
      Plain(u"Lpars.sky", u"contrast", K::Float, kSky + kCon, 0.0, 30),
      Plain(u"Lpars.sky", u"strength", K::Float, kSky + kStr, 1.0, 31),
      Plain(u"Lpars.veg", u"huerotation", K::Float, kVeg + kHue, 0.0, 32),
      Plain(u"Lpars.veg", u"saturation", K::Float, kVeg + kSat, 0.0, 33),
      Plain(u"Lpars.veg", u"brightness", K::Float, kVeg + kBri, 0.0, 34),
      Plain(u"Lpars.veg", u"contrast", K::Float, kVeg + kCon, 0.0, 35),
      Plain(u"Lpars.veg", u"strength", K::Float, kVeg + kStr, 1.0, 36),
      Plain(u"Config", u"Enhancemode", K::Int, FIELD(Enhancemode), 1, 37),
      Plain(u"Config", u"RERmode", K::Int, FIELD(RERmode), 1, 38),
      Plain(u"Config", u"FDmode", K::Int, FIELD(FDmode), 1, 39),
      Plain(u"Config", u"SHPmode", K::Int, FIELD(SHPmode), 1, 40),
      Plain(u"Config", u"NoiseRedMode", K::Int, FIELD(NoiseRedMode), 0, 41),
      Plain(u"Config", u"SKIPmode", K::Int, FIELD(SKIPmode), 1, 42),
      Plain(u"Config", u"ProcessingSequence", K::Int, FIELD(ProcessingSequence), 0, 44),
      Plain(u"Config", u"GAmode", K::Int, FIELD(GAmode), 0, 59),
      Plain(u"Config", u"WFmode", K::Int, FIELD(WFmode), 0, 60),
      // Written twice: the second write, after every other section, finds the key in place.
      {u"Config", u"AFFmode", K::Int, FIELD(AFFmode), 0, nullptr, C::None, 0, 0.0, 43, 61, false},
      Plain(u"Lpars", u"skintoneadjfac", K::Float, FIELD(skintoneadjfac), 0.0, 20),
      Plain(u"Lpars", u"addflashfac", K::Float, FIELD(addflashfac), 0.5, 21),
      // From here on: read only when more than the enhancement fields are asked for.
      Clamped(u"Resize", u"ResizeOn", K::Int, FIELD(ResizeOn), 0, 45, C::ZeroOrOne),
      Clamped(u"Resize", u"ResizeFacDetMode", K::Uint, FIELD(ResizeFacDetMode), 0, 46, C::UnsignedLimit, 3, 0),
      Clamped(u"Resize", u"ResizePixSize", K::Uint, FIELD(ResizePixSize), 1024, 47, C::PositiveOrOne),
      Plain(u"Resize", u"ResizeFactor", K::Double, FIELD(ResizeFactor), 1.0, 48),
      Clamped(u"Resize", u"ResizeMode", K::Uint, FIELD(ResizeMode), 0, 49, C::UnsignedLimit, 4, 0),
      Plain(u"ICCProfiles", u"OutputProfileMode", K::Int, FIELD(OutputProfileMode), 0, 50),
      {u"ICCProfiles", u"OutputProfilePath", K::Text, FIELD(OutputProfilePath), 0, u"none", C::None, 0, 0.0, 51, 0,
       false},
      Clamped(u"Other", u"WriteResultFiles", K::Int, FIELD(WriteResultFiles), 0, 52, C::ZeroOrOne),
      Clamped(u"Other", u"JpegComprQuality", K::Int, FIELD(JpegComprQuality), DefaultJpegQuality(), 53, C::Percent),
      Clamped(u"Other", u"DPIResolutionSaveDefault", K::Double, FIELD(DPIResolutionSaveDefault), DefaultDpiResolution(),
              54, C::NotNegative, 0, 72.0),
      Clamped(u"Other", u"DPIResolutionSaveMode", K::Uint, FIELD(DPIResolutionSaveMode), DefaultDpiSaveMode(), 55,
              C::UnsignedLimit, 5, DefaultDpiSaveMode()),
      Plain(u"Other", u"MonochromeToneB", K::Double, FIELD(MonochromeToneB), 0.0, 56),
      Plain(u"Other", u"MonochromeToneG", K::Double, FIELD(MonochromeToneG), 0.0, 57),
      Plain(u"Other", u"MonochromeToneR", K::Double, FIELD(MonochromeToneR), 0.0, 58),
  };
  // Fixes the row count at 60, so adding or removing a row stops the build until this is updated.
  static_assert(std::size(table) == 60);
  return table;
}

#undef FIELD

namespace {

template <typename T>
T& Field(ParameterSet& set, size_t offset) {
  // The offset must name a field of type T, as the row's kind promises; a kind that differs from
  // the field's type would reinterpret the wrong bytes.
  return *reinterpret_cast<T*>(reinterpret_cast<unsigned char*>(&set) + offset);
}

template <typename T>
const T& Field(const ParameterSet& set, size_t offset) {
  return *reinterpret_cast<const T*>(reinterpret_cast<const unsigned char*>(&set) + offset);
}

int32_t ClampInt(const ParameterKey& row, int32_t value) {
  switch (row.clamp) {
    case KeyClamp::ZeroOrOne:
      // Any non-zero value, e.g. 7, becomes 1.
      return value != 0 ? 1 : 0;
    case KeyClamp::UnsignedLimit:
      // The cast turns negatives into huge values, so one test covers both ends: ResizeMode -1
      // becomes 4294967295, which is above 4, and reads as 0; ResizeFacDetMode 5 (limit 3) also
      // gives 0.
      return static_cast<uint32_t>(value) > row.limit ? static_cast<int32_t>(row.replacement) : value;
    case KeyClamp::PositiveOrOne:
      // A ResizePixSize of 0 or -5 becomes 1.
      return value > 0 ? value : 1;
    case KeyClamp::Percent:
      // A JpegComprQuality of 150 becomes 100, and -3 becomes 0.
      return value < 0 ? 0 : (value > 100 ? 100 : value);
    default:
      return value;
  }
}

double ClampDouble(const ParameterKey& row, double value) {
  // Only DPIResolutionSaveDefault uses this: -10 is replaced by 72.0, while NaN fails the test and
  // is kept.
  if (row.clamp == KeyClamp::NotNegative && value < 0.0) return row.replacement;
  return value;
}

void ReadKey(const CIniFileReader& initFile, const ParameterKey& row, ParameterSet& set) {
  switch (row.kind) {
    case KeyKind::Float:
      Field<float>(set, row.offset) = initFile.GetFloat(row.section, row.key, static_cast<float>(row.readDefault));
      break;
    case KeyKind::Double:
      // Double fields are read through GetFloat, so they carry float precision: 0.1 in the file
      // becomes the float nearest 0.1, widened to double.
      Field<double>(set, row.offset) =
          ClampDouble(row, initFile.GetFloat(row.section, row.key, static_cast<float>(row.readDefault)));
      break;
    case KeyKind::Int:
      Field<int32_t>(set, row.offset) =
          ClampInt(row, initFile.GetInt(row.section, row.key, static_cast<int32_t>(row.readDefault)));
      break;
    case KeyKind::Uint:
      // The PositiveOrOne test on ResizePixSize compares signed values before the cast, so -5
      // gives 1 rather than a huge size.
      Field<uint32_t>(set, row.offset) = static_cast<uint32_t>(
          ClampInt(row, initFile.GetInt(row.section, row.key, static_cast<int32_t>(row.readDefault))));
      break;
    // The only Text row is OutputProfilePath, so that array's length is the capacity; the returned
    // flag is not needed because a refused value has already become the default.
    case KeyKind::Text:
      // A value longer than the field is refused (the key reads as missing), never cut.
      initFile.GetString(row.section, row.key, row.textDefault, &Field<char16_t>(set, row.offset),
                         std::size(set.OutputProfilePath));
      break;
  }
}

bool WriteKey(CIniFileWriter& initFile, const ParameterKey& row, const ParameterSet& set,
              bool includeGlobalCorrections) {
  // The six rows flagged as global corrections (brightness, contrast, saturation, b, g, r) are
  // still written when left out, with 0, so their keys stay in the file as "0.000000".
  if (row.globalCorrection && !includeGlobalCorrections) return initFile.SetFloat(row.section, row.key, 0.0f);
  switch (row.kind) {
    case KeyKind::Float:
      return initFile.SetFloat(row.section, row.key, Field<float>(set, row.offset));
    case KeyKind::Double:
      // Saturating first keeps an out-of-range double from an undefined narrowing; for example,
      // 1e300 becomes infinity.
      return initFile.SetFloat(row.section, row.key, SaturateToFloat(Field<double>(set, row.offset)));
    case KeyKind::Int:
      return initFile.SetInt(row.section, row.key, Field<int32_t>(set, row.offset));
    case KeyKind::Uint:
      // Stored as its signed bit pattern, so 3000000000 is written as -1294967296.
      return initFile.SetInt(row.section, row.key, static_cast<int32_t>(Field<uint32_t>(set, row.offset)));
    case KeyKind::Text: {
      // The field is terminated by construction, but the engine fills it too: never read past it.
      const char16_t* path = &Field<char16_t>(set, row.offset);
      size_t n = 0;
      while (n < std::size(set.OutputProfilePath) && path[n] != 0) ++n;
      return initFile.SetString(row.section, row.key, std::u16string(path, n).c_str());
    }
  }
  // Reached only for a kind value outside the enumerators.
  return false;
}

// The row written at `position`, or null.
const ParameterKey* RowWrittenAt(int position) {
  // A linear scan for each position; a position that no row claims gives null, which WriteToFile
  // counts as a failure.
  for (const ParameterKey& row : ParameterKeys())
    if (row.writePosition == position || row.secondWritePosition == position) return &row;
  return nullptr;
}

}  // namespace

bool ParameterFileExists(const char16_t* fileName) {
  struct stat st {};
  // lstat does not follow links, so a dangling link counts as an existing file; ENOTDIR means a
  // part of the path is not a folder, so nothing can stand under the name.
  if (::lstat(Utf16ToUtf8(fileName).c_str(), &st) == 0) return true;
  // Only a name that is certainly free counts as missing; anything else (no permission to look, an
  // I/O error) might hide a file that must not be replaced.
  return errno != ENOENT && errno != ENOTDIR;
}

bool ParameterSet::ReadFromFile(const char16_t* fileName, bool enhancementOnly) {
  return ReadFromFile(fileName, enhancementOnly, nullptr);
}

bool ParameterSet::ReadFromFile(const char16_t* fileName, bool enhancementOnly, IniLoadResult* outcome) {
  // The file is read once; every key is then looked up in what was read, so all keys come from the
  // same state of the file.
  IniContent content;
  const IniLoadResult result = CIniFile::LoadChecked(fileName, content);
  // The outcome is reported even on failure, so a caller can tell a missing file from a folder or
  // an oversized file.
  if (outcome) *outcome = result;
  // On failure no field is touched, and the set keeps the values it had.
  if (result != IniLoadResult::Loaded) return false;
  const CIniFileReader initFile(std::move(content));
  const auto keys = ParameterKeys();
  const size_t count = enhancementOnly ? kEnhancementKeyCount : keys.size();
  for (size_t i = 0; i < count; ++i) ReadKey(initFile, keys[i], *this);
  return true;
}

bool ParameterSet::ReadFromFile(const char* fileNameUtf8, bool enhancementOnly) {
  // A name, not text: every byte of it must reach the file system as it is.
  return ReadFromFile(Utf8ToUtf16(fileNameUtf8).c_str(), enhancementOnly);
}

bool ParameterSet::WriteToFile(const char16_t* fileName, bool includeGlobalCorrections) const {
  // The file is built in memory in the order of writing and replaces the old one in one step, so a
  // failure never leaves a truncated or half-written parameter file.
  CIniFileWriter initFile(fileName, CIniFileWriter::Mode::OnCommit);
  bool result = true;
  for (int position = 1; position <= kWriteCount; ++position) {
    const ParameterKey* row = RowWrittenAt(position);
    // The write comes first in the expression, so after one failure the remaining rows are still
    // written; with result first, the && would skip them.
    result = (row && WriteKey(initFile, *row, *this, includeGlobalCorrections)) && result;
  }
  // Commit runs even when a row failed, so the file is replaced with the rows that were gathered,
  // and the call still reports false.
  return initFile.Commit() && result;
}

bool ParameterSet::WriteToFile(const char* fileNameUtf8, bool includeGlobalCorrections) const {
  // A name, not text: every byte of it must reach the file system as it is.
  return WriteToFile(Utf8ToUtf16(fileNameUtf8).c_str(), includeGlobalCorrections);
}
