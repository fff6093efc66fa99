#pragma once
// Typed access to one parameter file. Numbers are read with the C runtime's _wtoi/_wtof rules (decimal
// digits only: no hexadecimal, no "inf" or "nan") and written with "%d"/"%f", always with '.' as the
// decimal point whatever the process locale.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "params/ini_file.h"

// Value texts as the writer stores them.
std::u16string FormatIniInt(int32_t value);
std::u16string FormatIniFloat(float value);  // "%f" of the value widened to double
// Narrows a double to float; values beyond the float range become infinities instead of undefined
// behaviour.
float SaturateToFloat(double value);

// Reads single keys. A key that is missing or has an empty value gives the default; a value that is
// not a number gives 0.
class CIniFileReader {
 public:
  static constexpr size_t kStringUnits = 255;

  // Every get reads the file afresh.
  explicit CIniFileReader(const char16_t* fileName) : fileName_(fileName) {}
  // Every get reads these entries, loaded once from a file; the file is not read again.
  explicit CIniFileReader(IniContent content) : content_(std::move(content)), loaded_(true) {}

  int32_t GetInt(const char16_t* section, const char16_t* key, int32_t defaultValue) const;
  float GetFloat(const char16_t* section, const char16_t* key, float defaultValue) const;
  // "True" and "true" are true; any other value is false.
  bool GetBool(const char16_t* section, const char16_t* key, bool defaultValue) const;
  // A buffer of 255 units holding the value (or the default), cut after 254 units and terminated.
  std::unique_ptr<char16_t[]> GetString(const char16_t* section, const char16_t* key,
                                        const char16_t* defaultValue) const;
  // Copies the value (or the default) with its terminator into `dst` of `capacity` units. A value
  // that does not fit is refused, never cut: the key then reads as missing. Gives true when the value
  // came from the file.
  bool GetString(const char16_t* section, const char16_t* key, const char16_t* defaultValue, char16_t* dst,
                 size_t capacity) const;

 private:
  std::u16string Value(const char16_t* section, const char16_t* key) const;

  std::u16string fileName_;
  IniContent content_;
  bool loaded_ = false;
};

// Stores single keys. With EachSet the constructor empties the file at once and every set loads,
// changes and saves it, so the file is complete after every set. With OnCommit the sets build the
// file in memory, and Commit replaces the file with it in one step, leaving the old file untouched
// when anything fails.
class CIniFileWriter {
 public:
  enum class Mode { EachSet, OnCommit };

  explicit CIniFileWriter(const char16_t* fileName, Mode mode = Mode::EachSet);

  bool SetInt(const char16_t* section, const char16_t* key, int32_t value);
  bool SetFloat(const char16_t* section, const char16_t* key, float value);
  bool SetBool(const char16_t* section, const char16_t* key, bool value);  // "True" / "False"
  bool SetString(const char16_t* section, const char16_t* key, const char16_t* value);

  // OnCommit: writes the file built so far; EachSet: true (every set is written already).
  bool Commit();

 private:
  bool Store(const char16_t* section, const char16_t* key, const std::u16string& text);

  std::u16string fileName_;
  Mode mode_;
  IniContent pending_;
};
