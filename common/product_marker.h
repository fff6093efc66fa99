#pragma once
// The product marker: a text that begins with "QUILMO", letters in any case, tells a file that the
// program already enhanced (its EXIF Software text, a JPEG comment, a TIFF ImageDescription, a PNG
// "Comment" text). The program's readers and the engine's decoders ask the same question here.

#include <cstddef>

constexpr char kProductMarkerText[] = "QUILMO";
constexpr size_t kProductMarkerLength = sizeof kProductMarkerText - 1;

// Tells whether a text is the product marker: at least 6 characters of which the first 6 spell
// "QUILMO" in any letter case. Reads at most `length` bytes and stops at a zero byte.
inline bool IsProductMarkerText(const char* text, size_t length) {
  if (text == nullptr || length < kProductMarkerLength) return false;
  for (size_t i = 0; i < kProductMarkerLength; ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != kProductMarkerText[i]) return false;  // a zero byte never matches
  }
  return true;
}
