// Whole image files held in memory, decoded into and encoded from image records.
// (First version: both calls answer with a failure.)
#define QUILMO_ENGINE_BUILD 1
#include "engine/engine_api.h"

int32_t EngineDecodeImageFile(KoImage*, const uint8_t*, uint32_t) { return -1; }

int32_t EngineEncodeImage(KoImage*, uint8_t** bytes, uint32_t* size, int32_t) {
  if (bytes) *bytes = nullptr;
  if (size) *size = 0;
  return -1;
}
