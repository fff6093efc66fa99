// The image list file: the bytes become a list file that a whole run reads (without saving, so that
// nothing is written but the result log), and each of its lines also goes through the name steps
// directly: line-end trimming, the destination split and both kinds of output name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/platform.h"
#include "driver/pipeline.h"
#include "driver/wmain.h"
#include "fuzz/fuzz_support.h"

namespace {

void NameSteps(const std::string& line) {
  std::u16string name = Utf8ToUtf16(line);
  TrimLineEnd(name);
  std::u16string destination;
  SplitDestination(name, &destination);
  SuffixedOutputName(name, u"_quilmo", false);
  SuffixedOutputName(name, u"", true);
  BaseFolderOutputName(u"/tmp/out/", name);
  BaseFolderOutputName(destination, name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start < bytes.size()) {
    const size_t end = bytes.find('\n', start);
    const size_t stop = end == std::string::npos ? bytes.size() : end + 1;
    NameSteps(bytes.substr(start, stop - start));
    start = stop;
  }

  const std::string list = fuzz_support::WriteTempFile(data, size, ".lst");
  static const std::string ini = [] {
    // The run writes its result log beside the list: registered here, so that it goes at exit too.
    fuzz_support::WriteTempFile(nullptr, 0, ".res");
    return fuzz_support::WriteTempFile(nullptr, 0, ".ini");
  }();
  std::vector<std::u16string> args = {u"quilmo", u"-l", Utf8ToUtf16(list), u"-p", Utf8ToUtf16(ini)};
  std::vector<char16_t*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  wmain(static_cast<int>(args.size()), argv.data());
  return 0;
}
