// A program built against an installation alone, its headers and libraries: it creates an engine,
// checks that the default parameters the engine hands out are the parameter record's own, writes a
// parameter file from a record and reads it back (the file name is its argument), and prints the
// engine's version text.
#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_api.h"

int main(int argc, char** argv) {
  if (argc != 2) return 1;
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

  // The parameter file: its name (ASCII) as UTF-16 for the wide calls, as UTF-8 for the others.
  const std::string name = argv[1];
  const std::u16string wideName(name.begin(), name.end());
  if (ParameterFileExists(wideName.c_str())) return 5;
  ParameterSet written;
  written.JpegComprQuality = 77;
  written.ResizePixSize = 640;
  if (!written.WriteToFile(wideName.c_str(), false)) return 6;
  if (!ParameterFileExists(wideName.c_str())) return 7;
  ParameterSet read;
  if (!read.ReadFromFile(name.c_str(), false) || read.JpegComprQuality != 77 || read.ResizePixSize != 640) return 8;
  read.JpegComprQuality = 33;
  if (!read.WriteToFile(name.c_str(), false)) return 9;
  ParameterSet again;
  if (!again.ReadFromFile(wideName.c_str(), false) || again.JpegComprQuality != 33) return 10;

  std::printf("%s\n", EngineGetVersionString());
  return 0;
}
