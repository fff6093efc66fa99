#pragma once
// The parameter record of a run: read from and written to the parameter file, handed whole to the
// engine. Its layout is part of the engine interface (2,336 bytes, checked below).

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The default save settings, shared by ParameterSet and ImgfileIO.
int32_t DefaultJpegQuality();
double DefaultDpiResolution();
int32_t DefaultDpiSaveMode();

// Adjustments of one colour range (skin, sky, vegetation).
struct ColorGroup {
  float huerotation;
  float saturation;
  float brightness;
  float contrast;
  float strength;
};

// Whether something exists under the parameter file's name (a dangling or looping link included). A
// run creates its parameter file only when this is false; a file that exists but cannot be read is
// left alone.
bool ParameterFileExists(const char16_t* fileName);

enum class IniLoadResult : int;  // params/ini_file.h

class ParameterSet {
 public:
  ParameterSet();
  ~ParameterSet() = default;

  void CopyFrom(const ParameterSet& source, bool enhancementOnly);
  void CalcResizeFactor();
  void CalcOutputSize(uint32_t* width, uint32_t* height) const;

  // Parameter file access; the char overloads take a UTF-8 name.
  // Reads every key (only the enhancement fields when `enhancementOnly`), with the read defaults and
  // clamps of the parameter keys; false, with the record unchanged, when the file cannot be opened
  // for reading, is not a regular file or is too large to be a parameter file. The file is read
  // once; `outcome` (when given) tells how that read ended.
  bool ReadFromFile(const char16_t* fileName, bool enhancementOnly);
  bool ReadFromFile(const char16_t* fileName, bool enhancementOnly, IniLoadResult* outcome);
  bool ReadFromFile(const char* fileNameUtf8, bool enhancementOnly);
  // Writes a complete new parameter file, replacing the old one in one step; false, with the old file
  // left as it was, on any failure. Without `includeGlobalCorrections` the six global corrections of
  // Gpars are written as 0.
  bool WriteToFile(const char16_t* fileName, bool includeGlobalCorrections) const;
  bool WriteToFile(const char* fileNameUtf8, bool includeGlobalCorrections) const;

  // Enhancement fields (Gpars, Lpars, Lpars.skin/sky/veg, Config).
  float brightness;
  float contrast;
  float b;
  float g;
  float r;
  float saturation;
  float shpglobalstrength;
  float brstrength;
  float ccstrength;
  float shplocalstrength;
  float nrstrength;
  float nrmonostrength;
  float gastrength;
  float rerstrength;
  float fdstrength;
  float eyestrength;
  float shadowfac;
  float highlightfac;
  float colorfac;
  float skintoneadjfac;
  float addflashfac;
  ColorGroup skin;
  ColorGroup sky;
  ColorGroup veg;
  int32_t Enhancemode;
  int32_t RERmode;
  int32_t SHPmode;
  int32_t NoiseRedMode;
  int32_t SKIPmode;
  int32_t FDmode;
  int32_t GAmode;
  int32_t ProcessingSequence;
  int32_t WFmode;
  int32_t AFFmode;
  // Resize, output profile and save settings.
  int32_t ResizeOn;
  uint32_t ResizeFacDetMode;
  uint32_t ResizePixSize;
  double ResizeFactor;
  int32_t OutputProfileMode;
  char16_t OutputProfilePath[1024];
  uint32_t ResizeMode;
  uint32_t cropTop;
  uint32_t cropLeft;
  uint32_t cropBottom;
  uint32_t cropRight;
  int32_t WriteResultFiles;
  int32_t JpegComprQuality;
  double DPIResolutionSaveDefault;
  uint32_t DPIResolutionSaveMode;
  double MonochromeToneB;
  double MonochromeToneG;
  double MonochromeToneR;
  float reserved1;
  int32_t reserved2;
};

static_assert(sizeof(ColorGroup) == 20);
static_assert(sizeof(ParameterSet) == 2336, "ParameterSet size");
static_assert(std::is_standard_layout_v<ParameterSet>);
static_assert(std::is_trivially_copyable_v<ParameterSet>);
static_assert(offsetof(ParameterSet, brightness) == 0x000);
static_assert(offsetof(ParameterSet, contrast) == 0x004);
static_assert(offsetof(ParameterSet, b) == 0x008);
static_assert(offsetof(ParameterSet, g) == 0x00C);
static_assert(offsetof(ParameterSet, r) == 0x010);
static_assert(offsetof(ParameterSet, saturation) == 0x014);
static_assert(offsetof(ParameterSet, shpglobalstrength) == 0x018);
static_assert(offsetof(ParameterSet, brstrength) == 0x01C);
static_assert(offsetof(ParameterSet, ccstrength) == 0x020);
static_assert(offsetof(ParameterSet, shplocalstrength) == 0x024);
static_assert(offsetof(ParameterSet, nrstrength) == 0x028);
static_assert(offsetof(ParameterSet, nrmonostrength) == 0x02C);
static_assert(offsetof(ParameterSet, gastrength) == 0x030);
static_assert(offsetof(ParameterSet, rerstrength) == 0x034);
static_assert(offsetof(ParameterSet, fdstrength) == 0x038);
static_assert(offsetof(ParameterSet, eyestrength) == 0x03C);
static_assert(offsetof(ParameterSet, shadowfac) == 0x040);
static_assert(offsetof(ParameterSet, highlightfac) == 0x044);
static_assert(offsetof(ParameterSet, colorfac) == 0x048);
static_assert(offsetof(ParameterSet, skintoneadjfac) == 0x04C);
static_assert(offsetof(ParameterSet, addflashfac) == 0x050);
static_assert(offsetof(ParameterSet, skin) == 0x054);
static_assert(offsetof(ParameterSet, sky) == 0x068);
static_assert(offsetof(ParameterSet, veg) == 0x07C);
static_assert(offsetof(ParameterSet, Enhancemode) == 0x090);
static_assert(offsetof(ParameterSet, RERmode) == 0x094);
static_assert(offsetof(ParameterSet, SHPmode) == 0x098);
static_assert(offsetof(ParameterSet, NoiseRedMode) == 0x09C);
static_assert(offsetof(ParameterSet, SKIPmode) == 0x0A0);
static_assert(offsetof(ParameterSet, FDmode) == 0x0A4);
static_assert(offsetof(ParameterSet, GAmode) == 0x0A8);
static_assert(offsetof(ParameterSet, ProcessingSequence) == 0x0AC);
static_assert(offsetof(ParameterSet, WFmode) == 0x0B0);
static_assert(offsetof(ParameterSet, AFFmode) == 0x0B4);
static_assert(offsetof(ParameterSet, ResizeOn) == 0x0B8);
static_assert(offsetof(ParameterSet, ResizeFacDetMode) == 0x0BC);
static_assert(offsetof(ParameterSet, ResizePixSize) == 0x0C0);
static_assert(offsetof(ParameterSet, ResizeFactor) == 0x0C8);
static_assert(offsetof(ParameterSet, OutputProfileMode) == 0x0D0);
static_assert(offsetof(ParameterSet, OutputProfilePath) == 0x0D4);
static_assert(offsetof(ParameterSet, ResizeMode) == 0x8D4);
static_assert(offsetof(ParameterSet, cropTop) == 0x8D8);
static_assert(offsetof(ParameterSet, cropLeft) == 0x8DC);
static_assert(offsetof(ParameterSet, cropBottom) == 0x8E0);
static_assert(offsetof(ParameterSet, cropRight) == 0x8E4);
static_assert(offsetof(ParameterSet, WriteResultFiles) == 0x8E8);
static_assert(offsetof(ParameterSet, JpegComprQuality) == 0x8EC);
static_assert(offsetof(ParameterSet, DPIResolutionSaveDefault) == 0x8F0);
static_assert(offsetof(ParameterSet, DPIResolutionSaveMode) == 0x8F8);
static_assert(offsetof(ParameterSet, MonochromeToneB) == 0x900);
static_assert(offsetof(ParameterSet, MonochromeToneG) == 0x908);
static_assert(offsetof(ParameterSet, MonochromeToneR) == 0x910);
static_assert(offsetof(ParameterSet, reserved1) == 0x918);
static_assert(offsetof(ParameterSet, reserved2) == 0x91C);
