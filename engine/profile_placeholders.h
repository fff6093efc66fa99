#pragma once
// Placeholder output profiles. In place of an ICC profile, the output-profile slot of an image record
// can hold a text that asks the engine for its default profile of a colour space (grey with the sRGB
// tone curve, plain inks, CIE Lab D50). The program stores one, zero-filled to kPlaceholderSlotSize
// bytes, for a grey, CMYK or Lab image that has no profile of its own; the engine converts into that
// colour space, and no writer embeds a placeholder in a saved file.

#include <cstddef>
#include <cstdint>

#include "engine/engine_records.h"

struct ProfilePlaceholder {
  int32_t colorOrder;  // the KoColorOrder whose default profile it asks for
  const char* text;
};

// In the order in which a slot is compared with them.
inline constexpr ProfilePlaceholder kProfilePlaceholders[] = {
    {KO_CMYK, "Use default CMYK"},
    {KO_Gray, "Use default Gray"},
    {KO_Lab, "Use Lab"},
};

// The size of the slot the program stores a placeholder in, and the sizes of slot that can hold one.
inline constexpr int32_t kPlaceholderSlotSize = 32;
inline constexpr int32_t kPlaceholderMinSize = 9;
inline constexpr int32_t kPlaceholderMaxSize = 32;

// The placeholder text for an image of `colorOrder`, or null for a colour order without one.
inline const char* ProfilePlaceholderText(int32_t colorOrder) {
  for (const ProfilePlaceholder& placeholder : kProfilePlaceholders)
    if (placeholder.colorOrder == colorOrder) return placeholder.text;
  return nullptr;
}

// The colour order whose default profile an output slot of `size` bytes asks for, or -1 when it holds
// no placeholder. Only a slot of 9 to 32 bytes can hold one: the text its bytes form, up to the first
// zero byte (or all of them), equals a placeholder text, ASCII letters compared without regard to case
// and every other byte exactly.
inline int32_t ProfilePlaceholderOrder(const uint8_t* data, int32_t size) {
  if (data == nullptr || size < kPlaceholderMinSize || size > kPlaceholderMaxSize) return -1;
  size_t length = 0;
  while (length < static_cast<size_t>(size) && data[length] != 0) ++length;
  const auto lower = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c + 32) : c; };
  for (const ProfilePlaceholder& placeholder : kProfilePlaceholders) {
    size_t i = 0;
    while (i < length && placeholder.text[i] != 0 &&
           lower(data[i]) == lower(static_cast<unsigned char>(placeholder.text[i])))
      ++i;
    if (i == length && placeholder.text[i] == 0) return placeholder.colorOrder;
  }
  return -1;
}
