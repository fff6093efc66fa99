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
  // The samples go to a file of this process's own, never beside the image: the image may sit in the
  // shared test-data cache, where tests running at the same time decode it too.
  static int decodes = 0;
  const std::filesystem::path raw =
      std::filesystem::temp_directory_path() /
      ("quilmo-magick-" + std::to_string(getpid()) + "-" + std::to_string(++decodes) + ".rgb");
  const bool converted = Convert({path.string(), "-colorspace", "sRGB", "-depth", "8", "rgb:" + raw.string()});
  const std::string bytes = converted ? testing_support::ReadFileBytes(raw) : std::string();
  std::error_code ignored;
  std::filesystem::remove(raw, ignored);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace magick
