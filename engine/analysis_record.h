#pragma once
// The engine's analysis record behind KoImage::pAnalysis, and the class block behind its pClassRecord.
// The engine owns both; the program only reads the fields below (the detailed result table). Every
// other byte belongs to the engine. Offsets are fixed (x86-64, little-endian).

#include <cstddef>
#include <cstdint>
#include <type_traits>

// The scene-class block: 28 class values at its start (in the order of the table's "CL_" columns),
// and two skin-histogram values further in.
struct AnalysisClassRecord {
  float classValues[28];  // CL_LRBck ... CL_Monochrome2
  uint8_t engineA[0x250 - 28 * 4];
  float shistSkinCenter;  // shist_Skin_center
  uint8_t engineB[0x318 - 0x254];
  float shistSkinWhole;  // shist_skin_whole
  uint8_t engineC[4];
};

// Indices into AnalysisClassRecord::classValues.
enum AnalysisClass : int {
  CL_LRBck,
  CL_TDBck,
  CL_Flash,
  CL_Exp,
  CL_Cnt1,
  CL_Cnt2,
  CL_SkyI,
  CL_SkinI,
  CL_VegI,
  CL_Bck,
  CL_BckSky,
  CL_SkyVeg,
  CL_Portrait,
  CL_Indoors,
  CL_UglyI,
  CL_GrayMean,
  CL_GrayMax,
  CL_HighSatMean,
  CL_HighSatMax,
  CL_TuI,
  CL_H2OI,
  CL_BlackMean,
  CL_BlackMax,
  CL_WhiteMean,
  CL_WhiteMax,
  CL_MultiColor,
  CL_Monochrome1,
  CL_Monochrome2,
  CL_Count
};

struct AnalysisRecord {
  uint8_t engineA[0x4B4];
  float bgrmeans[3];  // blue, green, red means (0..255)
  float bgrsigmas[3];
  float bgrmins[3];
  float bgrmaxs[3];
  float xyzmeans[3];  // CIE XYZ (D65, Y of white 100)
  float xyzsigmas[3];
  float xyzmins[3];
  float xyzmaxs[3];
  float satmean;  // saturation 0..1
  float satsigma;
  float satmin;
  float satmax;
  uint8_t engineB[0x5B4 - 0x524];
  int32_t sectmaxix;   // hue sector (1..32) holding the most chromatic pixels, 0 when none
  int32_t sectmaxix2;  // the runner-up
  float secthist[33];  // [0] share of achromatic pixels, [1..32] share of each 11.25-degree hue sector
  float BP[3];         // black point, blue, green, red (0..255)
  float WP[3];         // white point
  float skin;          // shares of the image (0..1) by colour class
  float sky;
  float veg;
  float snow;
  float night;
  float tungsten;
  float strongtungsten;
  uint8_t engineC[0x6B1 - 0x674];
  uint8_t zclass;
  uint8_t engineD[0x6EC - 0x6B2];
  float zclassdist[15];
  float zprob[15];
  float shadowfac;
  float shadowfac_wght;
  float zclassmean;
  float z012balance;
  float glow;
  uint8_t engineE[0x780 - 0x778];
  AnalysisClassRecord* pClassRecord;
  uint8_t engineF[0x800 - 0x788];
};

static_assert(CL_Count == 28);
static_assert(sizeof(AnalysisClassRecord) == 0x31C + 4);
static_assert(offsetof(AnalysisClassRecord, shistSkinCenter) == 0x250);
static_assert(offsetof(AnalysisClassRecord, shistSkinWhole) == 0x318);
static_assert(std::is_standard_layout_v<AnalysisClassRecord>);
static_assert(std::is_trivially_copyable_v<AnalysisClassRecord>);

static_assert(sizeof(AnalysisRecord) == 0x800);
static_assert(std::is_standard_layout_v<AnalysisRecord>);
static_assert(std::is_trivially_copyable_v<AnalysisRecord>);
static_assert(offsetof(AnalysisRecord, bgrmeans) == 0x4B4);
static_assert(offsetof(AnalysisRecord, bgrsigmas) == 0x4C0);
static_assert(offsetof(AnalysisRecord, bgrmins) == 0x4CC);
static_assert(offsetof(AnalysisRecord, bgrmaxs) == 0x4D8);
static_assert(offsetof(AnalysisRecord, xyzmeans) == 0x4E4);
static_assert(offsetof(AnalysisRecord, xyzsigmas) == 0x4F0);
static_assert(offsetof(AnalysisRecord, xyzmins) == 0x4FC);
static_assert(offsetof(AnalysisRecord, xyzmaxs) == 0x508);
static_assert(offsetof(AnalysisRecord, satmean) == 0x514);
static_assert(offsetof(AnalysisRecord, satsigma) == 0x518);
static_assert(offsetof(AnalysisRecord, satmin) == 0x51C);
static_assert(offsetof(AnalysisRecord, satmax) == 0x520);
static_assert(offsetof(AnalysisRecord, sectmaxix) == 0x5B4);
static_assert(offsetof(AnalysisRecord, sectmaxix2) == 0x5B8);
static_assert(offsetof(AnalysisRecord, secthist) == 0x5BC);
static_assert(offsetof(AnalysisRecord, BP) == 0x640);
static_assert(offsetof(AnalysisRecord, WP) == 0x64C);
static_assert(offsetof(AnalysisRecord, skin) == 0x658);
static_assert(offsetof(AnalysisRecord, sky) == 0x65C);
static_assert(offsetof(AnalysisRecord, veg) == 0x660);
static_assert(offsetof(AnalysisRecord, snow) == 0x664);
static_assert(offsetof(AnalysisRecord, night) == 0x668);
static_assert(offsetof(AnalysisRecord, tungsten) == 0x66C);
static_assert(offsetof(AnalysisRecord, strongtungsten) == 0x670);
static_assert(offsetof(AnalysisRecord, zclass) == 0x6B1);
static_assert(offsetof(AnalysisRecord, zclassdist) == 0x6EC);
static_assert(offsetof(AnalysisRecord, zprob) == 0x728);
static_assert(offsetof(AnalysisRecord, shadowfac) == 0x764);
static_assert(offsetof(AnalysisRecord, shadowfac_wght) == 0x768);
static_assert(offsetof(AnalysisRecord, zclassmean) == 0x76C);
static_assert(offsetof(AnalysisRecord, z012balance) == 0x770);
static_assert(offsetof(AnalysisRecord, glow) == 0x774);
static_assert(offsetof(AnalysisRecord, pClassRecord) == 0x780);
