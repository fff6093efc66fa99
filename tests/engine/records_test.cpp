/*
 * Exercises the engine's C interface on its records and objects: what construction,
 * EngineInitImage and EngineResetImageInfo leave in a KoImage, the version text, that each engine
 * object keeps its own last error, and that EngineGetDefaultParameters fills a ParameterSet just
 * as its default constructor does.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "engine/engine_api.h"

namespace {

TEST(Records, ConstructedImageHasFaceReservedZero) {
  // Fill the storage with garbage first: the constructor itself must clear the face entries' field.
  alignas(KoImage) static unsigned char storage[sizeof(KoImage)];
  std::memset(storage, 0xAB, sizeof storage);
  // Written without parentheses, so nothing is zero-initialised beforehand: a reserved of 0 over
  // the 0xAB bytes can only come from KoImage's constructor.
  auto* image = new (storage) KoImage;
  for (const auto& face : image->results.faces) EXPECT_EQ(face.reserved, 0);
  // Placement new needs an explicit destructor call; the static storage itself is never freed.
  image->~KoImage();
}

TEST(Records, InitImageLeavesAnEmptyRecordWithUnsetValues) {
  auto image = std::make_unique<KoImage>();
  ASSERT_EQ(EngineInitImage(image.get(), KO_RGB, KO_PixelInterleaved), 0);
  EXPECT_EQ(image->width, 0u);
  EXPECT_EQ(image->height, 0u);
  EXPECT_EQ(image->pData, nullptr);
  EXPECT_EQ(image->colorOrder, KO_RGB);
  EXPECT_EQ(image->pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(image->info.orientation, kUnsetShort);
  EXPECT_EQ(image->info.isospeedrating, kUnsetShort);
  EXPECT_EQ(image->info.exposuretime, kUnsetFloat);
  EXPECT_EQ(image->info.ResolutionUnit, kResolutionUndefined);
  EXPECT_EQ(image->info.pInIccProfileData, nullptr);
  EXPECT_EQ(image->info.alreadyEnhanced, 0);
}

TEST(Records, ResetKeepsTheProfileFields) {
  auto image = std::make_unique<KoImage>();
  EngineInitImage(image.get(), KO_RGB, KO_PixelInterleaved);
  uint8_t profile[4] = {1, 2, 3, 4};
  image->info.pInIccProfileData = profile;
  image->info.inIccProfileDataSize = 4;
  image->info.flash = 7;
  // The reset sets flash back to kUnsetShort but leaves the input profile pointer and size as they
  // were, so the pointer still names the local array.
  EngineResetImageInfo(&image->info);
  EXPECT_EQ(image->info.pInIccProfileData, profile);
  EXPECT_EQ(image->info.inIccProfileDataSize, 4);
  EXPECT_EQ(image->info.flash, kUnsetShort);
}

TEST(Engine, VersionTextBeginsWithTheProductName) { EXPECT_EQ(std::strncmp(EngineGetVersionString(), "QUILMO", 6), 0); }

TEST(Engine, ErrorTextIsKeptPerEngineObject) {
  KOObject first = EngineCreate(KO_RGB, KO_PixelInterleaved);
  KOObject second = EngineCreate(KO_RGB, KO_PixelInterleaved);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  auto image = std::make_unique<KoImage>();
  EngineInitImage(image.get(), KO_RGB, KO_PixelInterleaved);
  // A record with no pixels makes enhancement fail, which sets the first object's error text only.
  EXPECT_LT(EngineEnhanceImage(first, image.get()), 0);  // no pixels
  char text[kEngineErrorSize];
  EngineGetLastError(first, text);
  EXPECT_STRNE(text, "");
  EngineGetLastError(second, text);
  EXPECT_STREQ(text, "");
  EngineDestroy(first);
  EngineDestroy(second);
}

TEST(Engine, DefaultParametersEqualTheBuiltInDefaults) {
  KOObject engine = EngineCreate(KO_RGB, KO_PixelInterleaved);
  ParameterSet fromEngine;
  // The 0x5A fill makes any field the call leaves unwritten differ from the built-in value.
  std::memset(static_cast<void*>(&fromEngine), 0x5A, sizeof fromEngine);
  ASSERT_EQ(EngineGetDefaultParameters(engine, &fromEngine), 0);
  const ParameterSet builtIn;
  // Compare field by field through the byte image of the two runs (gaps excluded).
  EXPECT_EQ(std::memcmp(&fromEngine, &builtIn, offsetof(ParameterSet, ResizePixSize) + 4), 0);
  // The ranges end four bytes past ResizePixSize and DPIResolutionSaveMode, so the bytes between
  // those and the next compared field, ResizeFactor or MonochromeToneB, are left out.
  EXPECT_EQ(std::memcmp(&fromEngine.ResizeFactor, &builtIn.ResizeFactor,
                        offsetof(ParameterSet, DPIResolutionSaveMode) + 4 - offsetof(ParameterSet, ResizeFactor)),
            0);
  EXPECT_EQ(std::memcmp(&fromEngine.MonochromeToneB, &builtIn.MonochromeToneB,
                        sizeof(ParameterSet) - offsetof(ParameterSet, MonochromeToneB)),
            0);
  EngineDestroy(engine);
}

}  // namespace
