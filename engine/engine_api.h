#pragma once
// The interface of the enhancement engine library: plain functions on an opaque handle and on the
// records of engine_records.h. Results are int32, negative for failure; no exception crosses it.
// Buffers the engine allocates live on the C heap and are released by the program with free().

#include <cstdint>

#include "engine/engine_records.h"
#include "params/parameter_set.h"

// The engine library's own sources are compiled with QUILMO_ENGINE_BUILD (set by the build), which
// exports these functions from it.
#if defined(QUILMO_ENGINE_BUILD)
#define QUILMO_ENGINE_API extern "C" __attribute__((visibility("default")))
#else
#define QUILMO_ENGINE_API extern "C"
#endif

struct KOEngine;
using KOObject = KOEngine*;

// Size of the buffer EngineGetLastError fills.
constexpr int kEngineErrorSize = 1024;

// Results of the engine's calls: 0 for success, a negative code for a failure, whose text
// EngineGetLastError (enhancement) or EngineGetCodecError (decoding and encoding) gives.
// EngineDecodeImageFile may also return KO_EngineDecodedDamaged: the record holds the picture, but the
// file ended early or held corrupt data, and the decoder filled in what the data lacked (as libjpeg
// does: rows after the end come out flat). The picture is not the one the file should hold, so a
// caller must not take it for a clean copy of the file; EngineGetCodecError tells what was wrong.
enum KoEngineResult : int32_t {
  KO_EngineDecodedDamaged = 1,
  KO_EngineOk = 0,
  KO_EngineInvalidArgument = -1,  // null pointers, empty data, an unknown format number, an unusable record
  KO_EngineUnknownFormat = -2,    // the bytes begin with no signature the decoder knows
  KO_EngineCorrupt = -3,          // a codec library or a parser found malformed data
  KO_EngineTooLarge = -4,         // dimensions beyond the engine's limits
  KO_EngineNoMemory = -5,         // memory ran out
  KO_EngineUnsupported = -6,      // a well-formed file or record of a kind the engine does not handle
  KO_EngineInternalError = -7,    // an unexpected failure inside the engine
};

// Formats of EngineEncodeImage.
enum KoEncodeFormat : int32_t { KO_EncodeJpeg = 1, KO_EncodeTiff = 2, KO_EncodePng = 3 };

QUILMO_ENGINE_API KOObject EngineCreate(int32_t colorOrder, int32_t pixelLayout);
QUILMO_ENGINE_API void EngineDestroy(KOObject engine);
QUILMO_ENGINE_API const char* EngineGetVersionString(void);
QUILMO_ENGINE_API int32_t EngineInitImage(KoImage* image, int32_t colorOrder, int32_t pixelLayout);
QUILMO_ENGINE_API int32_t EngineResetImageInfo(ImageInfo* info);
QUILMO_ENGINE_API int32_t EngineGetDefaultParameters(KOObject engine, ParameterSet* params);
QUILMO_ENGINE_API int32_t EngineSetParameters(KOObject engine, const ParameterSet* params);
QUILMO_ENGINE_API int32_t EngineEnhanceImage(KOObject engine, KoImage* image);
QUILMO_ENGINE_API int32_t EngineInitProcessingParams(ProcessingParams* params);
QUILMO_ENGINE_API int32_t EngineEnhanceResizeImage(KOObject engine, KoImage* input, KoImage* output,
                                                   ProcessingParams* params);
QUILMO_ENGINE_API int32_t EngineGetLastError(KOObject engine, char* text /* kEngineErrorSize bytes */);
QUILMO_ENGINE_API int32_t EngineGetStatistics(KOObject engine, ProcessingStatistics* statistics);
QUILMO_ENGINE_API int32_t EngineDecodeImageFile(KoImage* image, const uint8_t* bytes, uint32_t byteCount);
QUILMO_ENGINE_API int32_t EngineEncodeImage(KoImage* image, uint8_t** bytes, uint32_t* size, int32_t format);
// Text of the last failure of EngineDecodeImageFile or EngineEncodeImage on the calling thread (the
// codecs work without an engine object), or of the damage after KO_EngineDecodedDamaged; an empty
// text after a clean success. Returns 0, -1 for a null text.
QUILMO_ENGINE_API int32_t EngineGetCodecError(char* text /* kEngineErrorSize bytes */);
