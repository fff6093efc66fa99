// The output ICC profile file, the colour space of a profile, whether a writer embeds the output
// profile, and the save-resolution policy shared by the three writers.

#include <lcms2.h>

#include <cstdlib>
#include <memory>

#include "common/owners.h"
#include "common/platform.h"
#include "engine/profile_placeholders.h"
#include "imagefile/imgfile_io.h"

namespace {

// Reads the whole file into a zero-filled block of size + 1 bytes (a terminating zero byte after
// the profile); null on any failure.
uint8_t* ReadWholeFile(const char16_t* path, int32_t* size) {
  FilePtr file(WideFopen(path, "rb"));
  if (!file) return nullptr;
  FileStatus status;
  // The size is kept in a signed 32-bit field, with room for the extra zero byte.
  if (!WideStat(path, &status) || status.size < 0 || status.size > INT32_MAX) return nullptr;
  const size_t bytes = static_cast<size_t>(status.size);
  uint8_t* block = static_cast<uint8_t*>(std::calloc(bytes + 1, 1));
  if (block == nullptr) return nullptr;
  if (std::fread(block, 1, bytes, file.get()) != bytes) {
    std::free(block);
    return nullptr;
  }
  *size = static_cast<int32_t>(bytes);
  return block;
}

// Where a resolution comes from, by mode and by whether the image's own one is valid.
enum class ResolutionSource { Own, Default, None };
struct ResolutionRule {
  ResolutionSource valid;
  ResolutionSource invalid;
  bool scaled;  // multiplied by the resize factors when the engine resized
};
constexpr ResolutionRule kResolutionRules[] = {
    {ResolutionSource::Own, ResolutionSource::Default, false},      // 0
    {ResolutionSource::Own, ResolutionSource::None, false},         // 1
    {ResolutionSource::Default, ResolutionSource::Default, false},  // 2
    {ResolutionSource::None, ResolutionSource::None, false},        // 3
    {ResolutionSource::Own, ResolutionSource::Default, true},       // 4
    {ResolutionSource::Own, ResolutionSource::None, true},          // 5
};
constexpr int32_t kResolutionPixelsPerInch = 1;
constexpr int32_t kResolutionNoUnit = 0;

}  // namespace

int ImgfileIO::LoadIccProfileFile(const char16_t* path, uint8_t** data, int32_t* size) {
  std::free(pOutIccProfileData);
  pOutIccProfileData = nullptr;
  outIccProfileDataSize = 0;
  if (path == nullptr || path[0] == 0) return kImgProfileReadFailed;

  int32_t fileSize = 0;
  uint8_t* block = ReadWholeFile(path, &fileSize);
  if (block == nullptr) return kImgProfileReadFailed;
  pOutIccProfileData = block;
  outIccProfileDataSize = fileSize;
  *data = pOutIccProfileData;
  *size = outIccProfileDataSize;
  return kImgOk;
}

bool ImgfileIO::GetIccProfileColorOrder(const uint8_t* data, uint32_t size, int32_t* order) {
  if (data == nullptr || size == 0) return false;
  ProfilePtr profile(cmsOpenProfileFromMem(data, size));
  if (!profile) return false;
  switch (cmsGetColorSpace(profile.get())) {
    case cmsSigLabData:
      *order = KO_Lab;
      return true;
    case cmsSigRgbData:
      *order = colorOrder;
      return true;
    case cmsSigGrayData:
      *order = KO_Gray;
      return true;
    case cmsSigCmykData:
      *order = KO_CMYK;
      return true;
    default:
      return false;
  }
}

int32_t ImgfileIO::CanEmbedOutputProfile(const KoImage* image) {
  const ImageInfo& info = image->info;
  if (info.outIccProfileDataSize <= 0 || info.pOutIccProfileData == nullptr || image->results.cmsError != 0) return 0;
  // A placeholder text asks the engine for a default profile: it is no profile to embed.
  return ProfilePlaceholderOrder(info.pOutIccProfileData, info.outIccProfileDataSize) >= 0 ? 0 : 1;
}

int32_t ImgfileIO::GetSaveResolution(const KoImage* image, double* x, double* y) {
  *x = -1.0;
  *y = -1.0;
  const ImageInfo& info = image->info;
  const bool ownValid = info.ResolutionUnit != kResolutionUndefined && info.ResolutionUnit != kResolutionNoUnit &&
                        info.ResolutionX >= 1.0f && info.ResolutionY >= 1.0f;  // NaN is not valid
  const int mode = (dpiResolutionSaveMode >= 0 && dpiResolutionSaveMode <= 5) ? dpiResolutionSaveMode : 0;
  const ResolutionRule& rule = kResolutionRules[mode];

  int32_t unit;
  switch (ownValid ? rule.valid : rule.invalid) {
    case ResolutionSource::Own:
      unit = info.ResolutionUnit;
      *x = info.ResolutionX;
      *y = info.ResolutionY;
      break;
    case ResolutionSource::Default:
      unit = kResolutionPixelsPerInch;
      *x = dpiResolutionSaveDefault;
      *y = dpiResolutionSaveDefault;
      break;
    default:
      return kResolutionUndefined;
  }
  if (rule.scaled && image->results.resizeApplied != 0) {
    *x *= image->results.resizeFactorX;
    *y *= image->results.resizeFactorY;
  }
  return unit;
}
