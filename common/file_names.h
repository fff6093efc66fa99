#pragma once
// Parts of a file name held as UTF-16: where its last component begins and where its extension
// begins. A '.' in a folder name never starts an extension.

#include <string_view>

// Index of the first character of the name's last component: after the last '/', or, when the name
// holds no '/', after the last '\\' (names written for other systems); 0 when it holds neither.
inline size_t FileNameStart(std::u16string_view name) {
  size_t separator = name.find_last_of(u'/');
  if (separator == std::u16string_view::npos) separator = name.find_last_of(u'\\');
  return separator == std::u16string_view::npos ? 0 : separator + 1;
}

// Index of the last '.' of the name's last component, or npos when that component holds none.
inline size_t LastDotInFileName(std::u16string_view name) {
  const size_t dot = name.find_last_of(u'.');
  return dot == std::u16string_view::npos || dot < FileNameStart(name) ? std::u16string_view::npos : dot;
}

// Longest extension, its '.' included, that counts as one.
constexpr size_t kMaxExtensionLength = 5;

// The extension of the name (".jpg"): the text from the last '.' of its last component when that
// text has at most kMaxExtensionLength characters; empty otherwise.
inline std::u16string_view FileExtension(std::u16string_view name) {
  const size_t dot = LastDotInFileName(name);
  if (dot == std::u16string_view::npos || name.size() - dot > kMaxExtensionLength) return {};
  return name.substr(dot);
}
