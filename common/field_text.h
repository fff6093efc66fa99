#pragma once
// Texts that go into one field of the result log or one cell of a result table. A line end or a tab
// inside such a text (a blank list line, a file name that holds one, an engine or profile text) would
// split the line or shift the cells, so each is written as a visible two-character escape: CR as
// "\r", LF as "\n" and TAB as "\t". A backslash stays as it is, so that every text without these
// three characters, names written for other systems included, comes out unchanged.

#include <string>
#include <string_view>

template <typename Char>
std::basic_string<Char> EscapeFieldBreaks(std::basic_string_view<Char> text) {
  std::basic_string<Char> out;
  out.reserve(text.size());
  for (const Char c : text) {
    const char letter = c == Char('\r') ? 'r' : c == Char('\n') ? 'n' : c == Char('\t') ? 't' : 0;
    if (letter == 0) {
      out.push_back(c);
      continue;
    }
    out.push_back(Char('\\'));
    out.push_back(Char(letter));
  }
  return out;
}

inline std::u16string EscapeFieldBreaks(std::u16string_view text) { return EscapeFieldBreaks<char16_t>(text); }
inline std::string EscapeFieldBreaks(std::string_view text) { return EscapeFieldBreaks<char>(text); }
