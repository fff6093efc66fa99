#pragma once
// Helpers shared by the tests that fill image records themselves or through the engine's codecs:
// giving back a record's C-heap blocks, and a Little CMS profile as the bytes of an ICC file.

#include <lcms2.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "engine/engine_api.h"

namespace testing_support {

// Frees the record's C-heap blocks (pixels, alpha, both ICC profiles), as a holder of a record that
// no image-file object owns does at its end.
inline void FreeRecordBlocks(KoImage* record) {
  std::free(record->pData);
  std::free(record->info.pAlphaData);
  std::free(record->info.pInIccProfileData);
  std::free(record->info.pOutIccProfileData);
}

// The profile saved as ICC bytes; the profile is closed.
inline std::vector<uint8_t> ProfileBytes(cmsHPROFILE profile) {
  cmsUInt32Number size = 0;
  cmsSaveProfileToMem(profile, nullptr, &size);
  std::vector<uint8_t> bytes(size);
  cmsSaveProfileToMem(profile, bytes.data(), &size);
  cmsCloseProfile(profile);
  return bytes;
}

}  // namespace testing_support
