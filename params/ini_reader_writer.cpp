/*
 * Turns parameter values into the texts the writer stores, and stored texts back into values.
 * CIniFileReader finds a key either by reading the file on each call or in entries loaded once,
 * then converts the text, giving the default when the text is empty. CIniFileWriter either saves
 * the file on each set or gathers the sets in memory until Commit.
 */
#include "params/ini_reader_writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "common/platform.h"

namespace {

// Copies each byte into one UTF-16 unit; the formatted numbers are plain ASCII, so no decoding is
// needed.
std::u16string Widen(const char* first, const char* last) { return std::u16string(first, last); }

}  // namespace

// std::to_chars never looks at the locale, and its fixed form with six digits is exactly "%f".
std::u16string FormatIniInt(int32_t value) {
  char buffer[16];
  // Eleven characters suffice for any int32_t, e.g. "-2147483648".
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return Widen(buffer, result.ptr);
}

std::u16string FormatIniFloat(float value) {
  char buffer[64];  // the largest float has 39 digits before the point
  // Fixed notation with precision 6 turns 0.5f into "0.500000".
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, static_cast<double>(value), std::chars_format::fixed, 6);
  return Widen(buffer, result.ptr);
}

float SaturateToFloat(double value) {
  constexpr double kMax = std::numeric_limits<float>::max();
  // Comparisons with NaN are false, so NaN passes both tests; 1e39 exceeds the float maximum
  // (about 3.4e38) and gives infinity.
  if (value > kMax) return std::numeric_limits<float>::infinity();
  if (value < -kMax) return -std::numeric_limits<float>::infinity();
  return static_cast<float>(value);  // NaN stays NaN
}

std::u16string CIniFileReader::Value(const char16_t* section, const char16_t* key) const {
  // Without loaded entries, each call reads and parses the file again.
  if (!loaded_) return CIniFile::GetValue(key, section, fileName_);
  const IniEntry* found = CIniFile::FindInContent(content_, key, section);
  return found ? found->value : std::u16string();
}

int32_t CIniFileReader::GetInt(const char16_t* section, const char16_t* key, int32_t defaultValue) const {
  const std::u16string text = Value(section, key);
  return text.empty() ? defaultValue : WideToInt(text.c_str());
}

float CIniFileReader::GetFloat(const char16_t* section, const char16_t* key, float defaultValue) const {
  const std::u16string text = Value(section, key);
  return text.empty() ? defaultValue : SaturateToFloat(WideToDouble(text.c_str()));
}

bool CIniFileReader::GetBool(const char16_t* section, const char16_t* key, bool defaultValue) const {
  const std::u16string text = Value(section, key);
  // A present value such as "1" or "TRUE" reads as false, not as the default.
  return text.empty() ? defaultValue : (text == u"True" || text == u"true");
}

std::unique_ptr<char16_t[]> CIniFileReader::GetString(const char16_t* section, const char16_t* key,
                                                      const char16_t* defaultValue) const {
  std::u16string text = Value(section, key);
  if (text.empty()) text = defaultValue;
  auto buffer = std::make_unique<char16_t[]>(kStringUnits);  // zero-filled
  // At most 254 units are copied, so the last unit keeps its zero and ends the text; a 300-unit
  // value keeps its first 254.
  const size_t n = std::min(text.size(), kStringUnits - 1);
  std::memcpy(buffer.get(), text.data(), n * sizeof(char16_t));
  return buffer;
}

bool CIniFileReader::GetString(const char16_t* section, const char16_t* key, const char16_t* defaultValue,
                               char16_t* dst, size_t capacity) const {
  const std::u16string text = Value(section, key);
  // The value needs its size plus one unit: with capacity 4 a 3-unit value fits, while a 4-unit
  // one falls back to the default.
  if (!text.empty() && text.size() < capacity) {
    std::memcpy(dst, text.data(), text.size() * sizeof(char16_t));
    dst[text.size()] = 0;
    return true;
  }
  WideCopy(dst, capacity, defaultValue);
  return false;
}

CIniFileWriter::CIniFileWriter(const char16_t* fileName, Mode mode) : fileName_(fileName), mode_(mode) {
  // A file that cannot be created makes every later set fail; nothing to report here.
  if (mode_ == Mode::EachSet) (void)CIniFile::Create(fileName_);
}

bool CIniFileWriter::Store(const char16_t* section, const char16_t* key, const std::u16string& text) {
  if (mode_ == Mode::OnCommit) {
    // Only the list in memory changes, so this cannot fail; write errors appear at Commit.
    CIniFile::SetValueInContent(pending_, key, text, section);
    return true;
  }
  return CIniFile::SetValue(key, text, section, fileName_);
}

bool CIniFileWriter::SetInt(const char16_t* section, const char16_t* key, int32_t value) {
  return Store(section, key, FormatIniInt(value));
}

bool CIniFileWriter::SetFloat(const char16_t* section, const char16_t* key, float value) {
  return Store(section, key, FormatIniFloat(value));
}

bool CIniFileWriter::SetBool(const char16_t* section, const char16_t* key, bool value) {
  return Store(section, key, value ? u"True" : u"False");
}

bool CIniFileWriter::SetString(const char16_t* section, const char16_t* key, const char16_t* value) {
  return Store(section, key, value);
}

bool CIniFileWriter::Commit() {
  if (mode_ == Mode::EachSet) return true;
  return CIniFile::Save(fileName_, pending_);
}
