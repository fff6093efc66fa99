// The engine's in-memory decoder (JPEG, PNG, TIFF, BMP) into a record, in each pixel layout the
// record may ask for (the last input byte chooses it), then freed as the program frees it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine_api.h"
#include "fuzz/fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || !fuzz_support::DeclaredSizeWithin(data, size)) return -1;
  const int layout = data[size - 1] % 3;
  const int order = (data[size - 1] / 3) % 2 ? KO_BGR : KO_RGB;
  static KoImage* image = new KoImage();
  EngineInitImage(image, order, layout);
  // An exact-size copy, so that a read past the end is seen by the address sanitizer.
  std::vector<uint8_t> bytes(data, data + size);
  // A damaged decode (KO_EngineDecodedDamaged) delivers its pixels as well: read them too.
  if (EngineDecodeImageFile(image, bytes.data(), static_cast<uint32_t>(bytes.size())) >= 0 && image->pData) {
    volatile uint8_t sum = 0;
    const uint64_t lines = image->pixelLayout == KO_PixelInterleaved ? image->height : uint64_t{image->height} * 3;
    const uint64_t total = lines * image->bpl;
    if (total > 0) sum = sum + image->pData[total - 1];
  }
  char text[kEngineErrorSize];
  EngineGetCodecError(text);
  std::free(image->pData);
  image->pData = nullptr;
  std::free(image->info.pAlphaData);
  image->info.pAlphaData = nullptr;
  std::free(image->info.pInIccProfileData);
  image->info.pInIccProfileData = nullptr;
  std::free(image->info.pOutIccProfileData);
  image->info.pOutIccProfileData = nullptr;
  EngineResetImageInfo(&image->info);
  return 0;
}
