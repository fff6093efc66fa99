#pragma once
// The keys of the parameter file: one row per key, in the order in which a parameter set is read,
// with its section, the field it fills, its default when missing, the clamp applied after reading
// and its place in the order of writing. ParameterSet::ReadFromFile and ::WriteToFile walk this table.

#include <cstddef>
#include <cstdint>
#include <span>

enum class KeyKind {
  Float,   // f32 field, GetFloat / SetFloat
  Double,  // f64 field, passing through a float both ways
  Int,     // i32 field, GetInt / SetInt
  Uint,    // u32 field, read and written as i32
  Text,    // the output profile path
};

enum class KeyClamp {
  None,
  ZeroOrOne,      // any value other than 0 becomes 1
  UnsignedLimit,  // above `limit` as an unsigned number (negative values too) becomes `replacement`
  PositiveOrOne,  // 0 or below becomes 1
  Percent,        // clamped into 0..100
  NotNegative,    // below 0.0 becomes `replacement`
};

struct ParameterKey {
  const char16_t* section;
  const char16_t* key;
  KeyKind kind;
  size_t offset;  // of the field inside ParameterSet
  double readDefault;
  const char16_t* textDefault;  // Text keys only
  KeyClamp clamp;
  uint32_t limit;
  double replacement;
  int writePosition;        // 1..61
  int secondWritePosition;  // 0, or the position of a key written twice
  bool globalCorrection;    // written as 0 unless asked to write the global corrections
};

// The 60 keys in reading order; the first kEnhancementKeyCount are the enhancement fields.
std::span<const ParameterKey> ParameterKeys();
constexpr size_t kEnhancementKeyCount = 46;
constexpr int kWriteCount = 61;
