#pragma once
// Loading one file as the program does, in this process or in a child whose peak memory is measured.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <string>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/image_record.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace e2e {

namespace fs = std::filesystem;

struct Loaded {
  int status = 0;
  std::string message;
  // Loaded (status 0), but not cleanly: the reader's loadDamage was set, or the engine's decoder
  // returned KO_EngineDecodedDamaged, which the program loads with status 0 as well.
  bool damaged = false;
};

// Loads with the reader the file's extension names (the JPEG reader for any other one), or hands
// the file's bytes to the engine's decoder.
inline Loaded Load(ImgfileIO& io, const fs::path& path, bool engineCodecs) {
  ImageRecord image(io);
  io.lastError[0] = 0;
  const std::u16string name = Utf8ToUtf16(path.string());
  std::string ext = path.extension().string();
  for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  Loaded result;
  if (engineCodecs) {
    const std::string bytes = fs::is_regular_file(path) ? testing_support::ReadFileBytes(path) : std::string();
    result.status = EngineDecodeImageFile(image.get(), reinterpret_cast<const uint8_t*>(bytes.data()),
                                          static_cast<uint32_t>(bytes.size()));
    if (result.status == KO_EngineDecodedDamaged) {
      result.status = kImgOk;
      result.damaged = true;
    }
  } else if (ext == ".tif" || ext == ".tiff") {
    result.status = io.LoadImageFile_TIFF(name.c_str(), image.get());
  } else if (ext == ".png") {
    result.status = io.LoadImageFile_PNG(name.c_str(), image.get());
  } else {
    result.status = io.LoadImageFile_IJG(name.c_str(), image.get());
  }
  if (!engineCodecs) result.damaged = !io.loadDamage.empty();
  result.message = Utf16ToUtf8(io.lastError);
  return result;
}

// Runs the load in a child and reports its status and the child's peak resident memory in MiB.
struct ChildLoad {
  int status = 1;
  long peakMiB = 0;
};

inline ChildLoad LoadInChild(const fs::path& path, bool engineCodecs) {
  const pid_t pid = fork();
  if (pid == 0) {
    ImgfileIO io;
    io.SetColorOrderAndLayout(KO_RGB, KO_PixelInterleaved);
    const int status = Load(io, path, engineCodecs).status;
    _exit(status <= 0 && status >= -100 ? -status : 101);
  }
  ChildLoad result;
  int waitStatus = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &waitStatus, 0, &usage) != pid) return result;
  result.status = WIFEXITED(waitStatus) ? -WEXITSTATUS(waitStatus) : 1000 + WTERMSIG(waitStatus);
  result.peakMiB = usage.ru_maxrss / 1024;
  return result;
}

}  // namespace e2e
