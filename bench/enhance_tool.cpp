// Bench-only tool: enhances binary PPM (P6) files with the engine's default parameters, the way the
// program hands a decoded image to the engine (RGB, pixel-interleaved, lines padded to 16 bytes).
// Usage: enhance_tool in.ppm out.ppm [in.ppm out.ppm ...]
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/engine_api.h"

namespace {

bool ReadPpm(const char* name, KoImage* image) {
  FILE* f = std::fopen(name, "rb");
  if (!f) return false;
  char magic[3] = {0};
  int w = 0, h = 0, maxValue = 0;
  bool ok = std::fscanf(f, "%2s %d %d %d", magic, &w, &h, &maxValue) == 4 && std::strcmp(magic, "P6") == 0 &&
            maxValue == 255 && w > 0 && h > 0;
  if (ok) {
    // Skips the single whitespace byte after the maxval, so that the pixel bytes start at the next
    // read.
    std::fgetc(f);
    image->width = static_cast<uint32_t>(w);
    image->height = static_cast<uint32_t>(h);
    // Each line is padded up to a multiple of 16 bytes. For example, w = 10 gives 30 bytes, and
    // (30 + 15) / 16 * 16 = 32. calloc leaves the two padding bytes zero.
    image->bpl = (static_cast<uint32_t>(w) * 3 + 15) / 16 * 16;
    image->pData = static_cast<uint8_t*>(std::calloc(image->bpl, h));
    // Reads w RGB triples into the start of each padded line. The first short read sets ok to
    // false and ends the loop.
    for (int y = 0; ok && y < h; ++y) ok = std::fread(image->pData + static_cast<size_t>(y) * image->bpl, 3, w, f) == static_cast<size_t>(w);
  }
  std::fclose(f);
  return ok;
}

// Writes a tight P6 file from the padded lines and drops the padding. When the image's colorOrder
// is KO_BGR, it swaps the first and third bytes of each pixel back to RGB.
bool WritePpm(const char* name, const KoImage& image) {
  FILE* f = std::fopen(name, "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", image.width, image.height);
  std::vector<uint8_t> line(image.width * 3);
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* row = image.pData + static_cast<size_t>(y) * image.bpl;
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint8_t* p = row + 3 * x;
      const bool bgr = image.colorOrder == KO_BGR;
      line[3 * x] = bgr ? p[2] : p[0];
      line[3 * x + 1] = p[1];
      line[3 * x + 2] = bgr ? p[0] : p[2];
    }
    std::fwrite(line.data(), 1, line.size(), f);
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  // The arguments must come in input/output pairs, so argc must be odd and at least 3.
  if (argc < 3 || argc % 2 == 0) {
    std::fprintf(stderr, "usage: %s in.ppm out.ppm [in.ppm out.ppm ...]\n", argv[0]);
    return 2;
  }
  KOObject engine = EngineCreate(KO_RGB, KO_PixelInterleaved);
  ParameterSet params;
  // The defaults are fetched before the environment overrides, so an unnamed field keeps its
  // default.
  EngineGetDefaultParameters(engine, &params);
  // QUILMO_BENCH_PARAMS="field=value,..." changes a few float or int fields, for experiments.
  if (const char* text = std::getenv("QUILMO_BENCH_PARAMS")) {
    std::string list = text;
    size_t pos = 0;
    while (pos < list.size()) {
      size_t end = list.find(',', pos);
      if (end == std::string::npos) end = list.size();
      const std::string item = list.substr(pos, end - pos);
      const size_t eq = item.find('=');
      const std::string key = item.substr(0, eq);
      // An item without '=' gives 0, as does text that atof cannot parse. Int fields truncate the
      // value, so "SHPmode=2.7" sets 2.
      const double value = eq == std::string::npos ? 0.0 : std::atof(item.c_str() + eq + 1);
      if (key == "SHPmode") params.SHPmode = static_cast<int32_t>(value);
      else if (key == "Enhancemode") params.Enhancemode = static_cast<int32_t>(value);
      else if (key == "NoiseRedMode") params.NoiseRedMode = static_cast<int32_t>(value);
      else if (key == "brstrength") params.brstrength = static_cast<float>(value);
      else if (key == "ccstrength") params.ccstrength = static_cast<float>(value);
      else if (key == "colorfac") params.colorfac = static_cast<float>(value);
      else if (key == "shadowfac") params.shadowfac = static_cast<float>(value);
      else if (key == "highlightfac") params.highlightfac = static_cast<float>(value);
      else if (key == "shplocalstrength") params.shplocalstrength = static_cast<float>(value);
      else std::fprintf(stderr, "unknown field %s\n", key.c_str());
      // Steps past the comma. After the last item, pos becomes size + 1 and the loop ends.
      pos = end + 1;
    }
  }
  // The parameters are set once and used for every file pair.
  EngineSetParameters(engine, &params);
  static KoImage image;
  int failures = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    // Runs before each read, because the previous pair's pixel buffer has already been freed.
    EngineInitImage(&image, KO_RGB, KO_PixelInterleaved);
    if (!ReadPpm(argv[i], &image)) {
      std::fprintf(stderr, "%s: cannot read\n", argv[i]);
      ++failures;
      continue;
    }
    // QUILMO_BENCH_TIME=N: N extra timed runs on the same pixels before the one that is saved.
    for (int run = 0, runs = std::getenv("QUILMO_BENCH_TIME") ? std::atoi(std::getenv("QUILMO_BENCH_TIME")) : 0;
         run < runs; ++run) {
      EngineEnhanceImage(engine, &image);
      // Reports the time the engine stored in the image's results for this run.
      std::fprintf(stderr, "%s: run %d %.3f s\n", argv[i], run + 1, image.results.processingTime);
    }
    // A negative return is a failure. The engine's last error text is printed, and no output file
    // is written.
    if (EngineEnhanceImage(engine, &image) < 0) {
      char text[kEngineErrorSize];
      EngineGetLastError(engine, text);
      std::fprintf(stderr, "%s: %s\n", argv[i], text);
      ++failures;
    } else if (!WritePpm(argv[i + 1], image)) {
      ++failures;
    }
    // Frees the pixels read for this pair, whether the enhancement and the write succeeded or not.
    std::free(image.pData);
  }
  EngineDestroy(engine);
  // Returns 1 when any pair failed to read, enhance or write, and 0 otherwise. A usage error has
  // already returned 2.
  return failures ? 1 : 0;
}
