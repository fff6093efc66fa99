// A program built against an installation alone, its headers and libraries: it creates an engine,
// checks that the default parameters the engine hands out are the parameter record's own, and prints
// the engine's version text.
#include <cstdio>
#include <cstring>

#include "engine/engine_api.h"

int main() {
  KOObject engine = EngineCreate(KO_RGB, KO_PixelInterleaved);
  if (!engine) return 2;
  ParameterSet fromEngine;
  if (EngineGetDefaultParameters(engine, &fromEngine) != 0) return 3;
  const ParameterSet builtIn;
  const bool same = fromEngine.Enhancemode == builtIn.Enhancemode && fromEngine.brstrength == builtIn.brstrength &&
                    fromEngine.ResizePixSize == builtIn.ResizePixSize &&
                    fromEngine.JpegComprQuality == builtIn.JpegComprQuality;
  EngineDestroy(engine);
  if (!same) return 4;
  std::printf("%s\n", EngineGetVersionString());
  return 0;
}
