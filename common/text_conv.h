#pragma once
// The program's own UTF-8 / UTF-16 converters. They handle the 16-bit range only and are lenient:
// every input byte or unit produces output, a character above U+FFFF becomes one '?', and surrogate
// halves are encoded one by one. File names handed to the operating system go through
// common/platform.h instead, which pairs surrogates properly.

#include <string>

void Utf8ToWString(std::u16string& dst, const char* src);
void Utf8ToWideBuffer(char16_t* dst, unsigned dstCount, const char* src);
void WStringToUtf8(std::string& dst, const char16_t* src);
void WideToUtf8Buffer(char* dst, unsigned dstSize, const char16_t* src);
