// The parameter file: the bytes are parsed as an INI text, serialised and parsed again, and read
// into a ParameterSet from a file, as a run does with its parameter file.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fuzz_support.h"
#include "params/ini_file.h"
#include "params/parameter_set.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const IniContent content = CIniFile::Parse(bytes);
  const std::string text = CIniFile::Serialize(content);
  CIniFile::Parse(text);
  CIniFile::FindInContent(content, u"brightness", u"Gpars");

  const std::string name = fuzz_support::WriteTempFile(data, size, ".ini");
  ParameterSet params;
  params.ReadFromFile(name.c_str(), false);
  params.CalcResizeFactor();
  uint32_t width = 4000, height = 3000;
  params.CalcOutputSize(&width, &height);
  return 0;
}
