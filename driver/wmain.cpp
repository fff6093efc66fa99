#include "driver/wmain.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/text_conv.h"
#include "driver/options.h"
#include "engine/engine_api.h"

int wmain(int argc, char16_t** argv) {
  // The two image records of the run live on the heap: each is about 23 KB.
  auto koImage = std::make_unique<KoImage>();
  auto koOutImage = std::make_unique<KoImage>();
  RunState state;
  EngineInitImage(koImage.get(), KO_RGB, KO_PixelInterleaved);
  EngineInitImage(koOutImage.get(), KO_RGB, KO_PixelInterleaved);

  std::u16string versionStr;
  Utf8ToWString(versionStr, EngineGetVersionString());

  int outcome = ParseOptions(argc, argv, versionStr, state);
  if (outcome != kContinueRun) return outcome;

  PrintBanner(versionStr);
  // Owned for the whole run; released on every way out, so that a run ended by a set-up failure leaks
  // nothing either.
  std::unique_ptr<KOEngine, decltype(&EngineDestroy)> engineHandle(EngineCreate(KO_RGB, KO_PixelInterleaved),
                                                                   &EngineDestroy);
  KOObject engine = engineHandle.get();
  if (!engine) {
    std::printf("Error creating KOObject\n");
    return -1;
  }

  outcome = CheckModeAndResultNames(argc, state);
  if (outcome != kContinueRun) return outcome;

  if (state.listFile) std::fclose(state.listFile);
  state.exitCode = 0;
  return state.exitCode;
}
