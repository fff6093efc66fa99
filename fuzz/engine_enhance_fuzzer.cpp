// The enhancement itself: small images of every colour order with random pixels, parameters, crop,
// sizes and profiles (none, the engine's placeholders, real RGB, grey, Lab and CMYK profiles, broken
// bytes) through EngineEnhanceImage or EngineEnhanceResizeImage. One engine object serves every input,
// as in a run, so that the buffers it keeps from one image to the next are exercised too (a second one
// runs its worker threads).
#include <fuzzer/FuzzedDataProvider.h>
#include <lcms2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/engine_api.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes SaveProfile(cmsHPROFILE profile) {
  Bytes bytes;
  cmsUInt32Number size = 0;
  if (profile && cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
    bytes.resize(size);
    if (!cmsSaveProfileToMem(profile, bytes.data(), &size)) bytes.clear();
  }
  if (profile) cmsCloseProfile(profile);
  return bytes;
}

Bytes ReadFile(const char* name) {
  Bytes bytes;
  if (!name) return bytes;
  FILE* file = std::fopen(name, "rb");
  if (!file) return bytes;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// The profiles an image may carry: real ones of each colour space and the placeholder texts, as the
// program hands them over (zero-padded to 32 bytes) and bare.
struct Profiles {
  std::vector<Bytes> list;
  Profiles() {
    list.push_back(SaveProfile(cmsCreate_sRGBProfile()));
    cmsToneCurve* gamma = cmsBuildGamma(nullptr, 2.2);
    list.push_back(SaveProfile(cmsCreateGrayProfile(cmsD50_xyY(), gamma)));
    // A wide-gamut matrix profile, so that the matrix path does real work.
    const cmsCIExyYTRIPLE primaries = {{0.7347, 0.2653, 1.0}, {0.1152, 0.8264, 1.0}, {0.1566, 0.0177, 1.0}};
    cmsToneCurve* curves[3] = {gamma, gamma, gamma};
    list.push_back(SaveProfile(cmsCreateRGBProfile(cmsD50_xyY(), &primaries, curves)));
    cmsFreeToneCurve(gamma);
    list.push_back(SaveProfile(cmsCreateLab4Profile(nullptr)));
    list.push_back(SaveProfile(cmsCreateXYZProfile()));
    // A CMYK profile from the test data, when scripts/fuzz.sh found one.
    Bytes cmyk = ReadFile(std::getenv("QUILMO_FUZZ_CMYK_PROFILE"));
    if (!cmyk.empty()) list.push_back(cmyk);
    for (const char* text : {"Use default Gray", "Use default CMYK", "Use Lab"}) {
      Bytes padded(32, 0);
      std::memcpy(padded.data(), text, std::strlen(text));
      list.push_back(padded);
      list.push_back(Bytes(text, text + std::strlen(text)));
    }
  }
};

// A profile slot: empty, one of the list (sometimes cut short), or random bytes.
Bytes PickProfile(FuzzedDataProvider& in, const Profiles& profiles) {
  const int choice = in.ConsumeIntegralInRange<int>(0, static_cast<int>(profiles.list.size()) + 2);
  if (choice == 0) return {};
  if (choice == static_cast<int>(profiles.list.size()) + 1) {
    return in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(1, 600));
  }
  if (choice == static_cast<int>(profiles.list.size()) + 2) return {};
  Bytes profile = profiles.list[choice - 1];
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0 && !profile.empty())
    profile.resize(in.ConsumeIntegralInRange<size_t>(1, profile.size()));
  return profile;
}

uint8_t* CopyToHeap(const Bytes& bytes) {
  if (bytes.empty()) return nullptr;
  auto* p = static_cast<uint8_t*>(std::malloc(bytes.size()));
  std::memcpy(p, bytes.data(), bytes.size());
  return p;
}

int PixelBytes(int32_t order) { return order == KO_Gray ? 1 : (order == KO_CMYK || order >= KO_BGRA) ? 4 : 3; }

int32_t PickOrder(FuzzedDataProvider& in) {
  // Mostly a valid order; now and then an unknown one.
  const int32_t order = in.ConsumeIntegralInRange<int32_t>(-1, 9);
  return order < 0 || order > 8 ? order * 7 : order;
}

// A record with its own buffers: pixels from the input (repeated when the input runs short), an
// alpha plane of the right or a wrong size, and the profiles chosen.
void FillRecord(FuzzedDataProvider& in, KoImage* image, uint32_t width, uint32_t height, int32_t order,
                const Profiles& profiles) {
  EngineInitImage(image, order, KO_PixelInterleaved);
  if (in.ConsumeIntegralInRange<int>(0, 31) == 0) image->pixelLayout = in.ConsumeIntegralInRange<int32_t>(1, 3);
  image->width = width;
  image->height = height;
  const int bytes = PixelBytes(order);
  uint32_t bpl = width * bytes + in.ConsumeIntegralInRange<uint32_t>(0, 19);
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) bpl = width * 4 + in.ConsumeIntegralInRange<uint32_t>(0, 3);
  if (in.ConsumeIntegralInRange<int>(0, 31) == 0) bpl = in.ConsumeIntegralInRange<uint32_t>(0, width * 4);
  image->bpl = bpl;
  const size_t size = static_cast<size_t>(bpl) * height;
  image->pData = static_cast<uint8_t*>(std::malloc(size > 0 ? size : 1));
  const Bytes seed = in.ConsumeBytes<uint8_t>(in.ConsumeIntegralInRange<size_t>(0, 512));
  for (size_t i = 0; i < size; ++i)
    image->pData[i] = seed.empty() ? static_cast<uint8_t>(i * 37) : seed[i % seed.size()];
  if (in.ConsumeBool()) {
    const size_t alphaSize = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? in.ConsumeIntegralInRange<size_t>(1, 64)
                                                                       : static_cast<size_t>(width) * height;
    image->info.pAlphaData = static_cast<uint8_t*>(std::malloc(alphaSize));
    std::memset(image->info.pAlphaData, in.ConsumeIntegral<uint8_t>(), alphaSize);
    image->info.alphaDataSize = alphaSize;
    image->info.hasAlpha = 1;
  }
  const Bytes inProfile = PickProfile(in, profiles);
  image->info.pInIccProfileData = CopyToHeap(inProfile);
  image->info.inIccProfileDataSize = static_cast<int32_t>(inProfile.size());
  const Bytes outProfile = PickProfile(in, profiles);
  image->info.pOutIccProfileData = CopyToHeap(outProfile);
  image->info.outIccProfileDataSize = static_cast<int32_t>(outProfile.size());
  image->info.alreadyEnhanced = in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0;
}

void FreeRecord(KoImage* image) {
  std::free(image->pData);
  std::free(image->info.pAlphaData);
  std::free(image->info.pInIccProfileData);
  std::free(image->info.pOutIccProfileData);
  EngineInitImage(image, KO_RGB, KO_PixelInterleaved);
}

// A parameter value: mostly within the range the parameter file's keys describe, sometimes any finite
// number the file's grammar allows.
float PickFloat(FuzzedDataProvider& in, float low, float high) {
  if (in.ConsumeIntegralInRange<int>(0, 15) == 0) {
    const float any = in.ConsumeFloatingPoint<float>();
    return std::isfinite(any) ? any : 0.0f;
  }
  return in.ConsumeFloatingPointInRange<float>(low, high);
}

void PickParameters(FuzzedDataProvider& in, ParameterSet* p) {
  if (!in.ConsumeBool()) return;  // the defaults
  for (float* f : {&p->brightness, &p->contrast, &p->saturation, &p->r, &p->g, &p->b}) *f = PickFloat(in, -1.0f, 1.0f);
  for (float* f : {&p->brstrength, &p->ccstrength, &p->shplocalstrength, &p->shpglobalstrength, &p->nrstrength,
                   &p->nrmonostrength, &p->shadowfac, &p->highlightfac, &p->colorfac})
    *f = PickFloat(in, 0.0f, 1.0f);
  for (int32_t* mode : {&p->Enhancemode, &p->SHPmode, &p->NoiseRedMode, &p->SKIPmode})
    *mode = in.ConsumeIntegralInRange<int32_t>(-1, 2);
  for (double* tone : {&p->MonochromeToneR, &p->MonochromeToneG, &p->MonochromeToneB})
    *tone = PickFloat(in, -1.0f, 1.0f);
}

// The profile list, made once.
const Profiles& SharedProfiles() {
  static const Profiles* profiles = new Profiles();
  return *profiles;
}

// Two engines: one on the calling thread only (fast), one whose worker threads take part (an input in
// eight), each kept from input to input.
const KOObject* SharedEngines() {
  static const KOObject engines[2] = {[] {
                                        setenv("QUILMO_THREADS", "1", 1);
                                        return EngineCreate(KO_RGB, KO_PixelInterleaved);
                                      }(),
                                      [] {
                                        setenv("QUILMO_THREADS", "3", 1);
                                        return EngineCreate(KO_RGB, KO_PixelInterleaved);
                                      }()};
  return engines;
}

// The engine's defaults, or random values in their place.
void SetParameters(FuzzedDataProvider& in, KOObject engine) {
  ParameterSet params;
  EngineGetDefaultParameters(engine, &params);
  PickParameters(in, &params);
  EngineSetParameters(engine, &params);
}

// A resize mode (valid or not) and a crop: random edges (inside, on or past the image) or the whole image.
ProcessingParams PickProcessing(FuzzedDataProvider& in, uint32_t width, uint32_t height) {
  ProcessingParams processing;
  EngineInitProcessingParams(&processing);
  processing.resizeMode = in.ConsumeIntegralInRange<int32_t>(-1, 5);
  if (in.ConsumeBool()) {
    processing.cropLeft = in.ConsumeIntegralInRange<uint32_t>(0, width + 2);
    processing.cropTop = in.ConsumeIntegralInRange<uint32_t>(0, height + 2);
    processing.cropRight = in.ConsumeIntegralInRange<uint32_t>(0, width + 2);
    processing.cropBottom = in.ConsumeIntegralInRange<uint32_t>(0, height + 2);
  } else {
    processing.cropRight = width - 1;
    processing.cropBottom = height - 1;
  }
  return processing;
}

// The input enhanced into a separate output record of another size.
int32_t EnhanceResized(FuzzedDataProvider& in, KOObject engine, KoImage* input, KoImage* output, uint32_t width,
                       uint32_t height, const Profiles& profiles) {
  ProcessingParams processing = PickProcessing(in, width, height);
  const uint32_t outWidth = in.ConsumeIntegralInRange<uint32_t>(1, 160);
  const uint32_t outHeight = in.ConsumeIntegralInRange<uint32_t>(1, 160);
  // The output record as the program allocates it: the order asked for, alpha when the input has it,
  // and the input's profiles (the program copies the record's information).
  FillRecord(in, output, outWidth, outHeight, PickOrder(in), profiles);
  return EngineEnhanceResizeImage(engine, input, output, &processing);
}

// Traps on a result the engine must never give: an error text that overruns its buffer, a code that
// is none of the engine's, or a success whose record is incomplete.
void CheckOutcome(KOObject engine, int32_t result, const KoImage* produced) {
  char text[kEngineErrorSize];
  EngineGetLastError(engine, text);
  if (std::strlen(text) >= kEngineErrorSize) __builtin_trap();
  if (result == 0) {
    // The result is touched whole, so that lines the engine wrote beyond the buffer are found here.
    volatile uint8_t sum = 0;
    const uint64_t bytes = uint64_t{produced->bpl} * produced->height;
    for (uint64_t i = 0; i < bytes; ++i) sum = sum + produced->pData[i];
    if (!produced->pAnalysis) __builtin_trap();
    if (static_cast<uint64_t>(produced->width) * PixelBytes(produced->colorOrder) > produced->bpl) __builtin_trap();
  } else if (result > 0 || result < KO_EngineInternalError) {
    __builtin_trap();  // not one of the engine's result codes
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Profiles& profiles = SharedProfiles();
  const KOObject* engines = SharedEngines();
  static KoImage* input = new KoImage();
  static KoImage* output = new KoImage();
  if (!engines[0] || !engines[1]) __builtin_trap();

  FuzzedDataProvider in(data, size);
  const KOObject engine = engines[in.ConsumeIntegralInRange<int>(0, 7) == 0 ? 1 : 0];
  SetParameters(in, engine);
  const uint32_t width = in.ConsumeIntegralInRange<uint32_t>(1, 96);
  const uint32_t height = in.ConsumeIntegralInRange<uint32_t>(1, 96);
  const bool resize = in.ConsumeBool();
  FillRecord(in, input, width, height, PickOrder(in), profiles);
  const int32_t result =
      resize ? EnhanceResized(in, engine, input, output, width, height, profiles) : EngineEnhanceImage(engine, input);
  CheckOutcome(engine, result, resize ? output : input);
  FreeRecord(input);
  FreeRecord(output);
  return 0;
}
