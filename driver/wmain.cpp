#include "driver/wmain.h"

#include <cstdio>
#include <memory>
#include <string>

#include "common/platform.h"
#include "common/text_conv.h"
#include "driver/options.h"
#include "driver/run.h"
#include "engine/engine_api.h"

int wmain(int argc, char16_t** argv) {
  // The run's objects (two image records of about 23 KB each among them) live on the heap; their
  // destruction is the clean-up of every way out below.
  auto run = std::make_unique<Run>();
  run->argc = argc;
  run->argv = argv;
  Utf8ToWString(run->versionStr, EngineGetVersionString());

  int outcome = ParseOptions(argc, argv, run->versionStr, run->state);
  if (outcome != kContinueRun) return outcome;

  PrintBanner(run->versionStr);
  run->engine = EngineCreate(kConfiguredColorOrder, kConfiguredPixelLayout);
  if (!run->engine) {
    std::printf("Error creating KOObject\n");
    return -1;
  }

  outcome = CheckModeAndResultNames(argc, run->state);
  if (outcome != kContinueRun) return outcome;

  std::fflush(stdout);
  return RunBatch(*run);
}
