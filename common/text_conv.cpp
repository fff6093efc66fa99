/*
 * Converts between NUL-terminated UTF-8 and UTF-16 leniently: the string forms do the work, and
 * the buffer forms convert the whole text, then copy the prefix that fits and terminate it. Bytes
 * after a lead byte are taken as they are, and each UTF-16 unit is encoded alone.
 */
#include "common/text_conv.h"

#include <cstring>

void Utf8ToWString(std::u16string& dst, const char* src) {
  dst.clear();
  const auto* p = reinterpret_cast<const unsigned char*>(src);
  while (*p != 0) {
    const unsigned b = *p;
    if (b <= 0x7F) {
      dst.push_back(static_cast<char16_t>(b));
      p += 1;
    } else if (b >= 0xC0 && b <= 0xDF) {
      // A sequence cut short by the terminator ends the conversion, so its lead byte gives no
      // output.
      if (p[1] == 0) break;  // cut short by the terminator
      dst.push_back(static_cast<char16_t>(((b & 0x1F) << 6) | (p[1] & 0x3F)));
      p += 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      if (p[1] == 0 || p[2] == 0) break;
      dst.push_back(static_cast<char16_t>(((b & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F)));
      p += 3;
    } else if (b >= 0xF0 && b <= 0xF7) {
      if (p[1] == 0 || p[2] == 0 || p[3] == 0) break;
      dst.push_back(u'?');  // above U+FFFF: outside the 16-bit range
      p += 4;
    } else {
      dst.push_back(u'?');  // a continuation byte or an invalid lead byte
      p += 1;
    }
  }
}

void Utf8ToWideBuffer(char16_t* dst, unsigned dstCount, const char* src) {
  std::u16string wide;
  Utf8ToWString(wide, src);
  // dstCount must be at least 1, as unsigned dstCount - 1 wraps at 0; with dstCount 4, "abcdef"
  // keeps "abc".
  const size_t n = wide.size() < dstCount - 1 ? wide.size() : dstCount - 1;
  std::memcpy(dst, wide.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

void WStringToUtf8(std::string& dst, const char16_t* src) {
  dst.clear();
  for (; *src != 0; ++src) {
    const unsigned u = *src;
    if (u <= 0x7F) {
      dst.push_back(static_cast<char>(u));
    } else if (u <= 0x7FF) {
      dst.push_back(static_cast<char>(0xC0 | (u >> 6)));
      dst.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    } else {
      // U+20AC gives E2 82 AC; a surrogate unit takes this branch too.
      dst.push_back(static_cast<char>(0xE0 | (u >> 12)));
      dst.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
      dst.push_back(static_cast<char>(0x80 | (u & 0x3F)));
    }
  }
}

void WideToUtf8Buffer(char* dst, unsigned dstSize, const char16_t* src) {
  std::string narrow;
  WStringToUtf8(narrow, src);
  // Zeroing the whole buffer first terminates the copied prefix.
  std::memset(dst, 0, dstSize);
  const size_t n = narrow.size() < dstSize - 1 ? narrow.size() : dstSize - 1;
  std::memcpy(dst, narrow.data(), n);
}
