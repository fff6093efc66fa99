#pragma once
// ImageMagick as an independent JPEG encoder and decoder (scripts/setup.sh installs it): files that
// other programs write must read right, and files that quilmo writes must show right in other
// programs, not only in quilmo's own readers.

#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_exec.h"
#include "support/test_support.h"

namespace magick {

// The program itself, not a wrapper that may stand before it in PATH.
inline const char* const kConvert = "/usr/bin/convert";

// Runs convert with `args` (no shell); true when it ends with exit code 0.
inline bool Convert(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) testing_support::ExecProgram(kConvert, args);
  int status = 0;
  return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Writes a width x height image of one colour (an ImageMagick colour name) as a CMYK JPEG.
inline bool WriteCmykJpeg(const std::filesystem::path& path, int width, int height, const std::string& colour) {
  return Convert({"-size", std::to_string(width) + "x" + std::to_string(height), "xc:" + colour, "-colorspace", "CMYK",
                  "-quality", "100", path.string()});
}

// Decodes an image file into 8-bit RGB triples, row after row (CMYK through ImageMagick's own
// conversion: red = (255 - C) x (255 - K) / 255 and so on). Empty when it cannot be decoded.
inline std::vector<uint8_t> DecodeRgb(const std::filesystem::path& path) {
  const std::filesystem::path raw = path.string() + ".rgb";
  if (!Convert({path.string(), "-colorspace", "sRGB", "-depth", "8", "rgb:" + raw.string()})) return {};
  const std::string bytes = testing_support::ReadFileBytes(raw);
  std::filesystem::remove(raw);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace magick
