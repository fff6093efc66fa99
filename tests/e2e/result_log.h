#pragma once
// The image lines of a result log (between "START_IMAGES" and "END_IMAGES"), split into their fields.

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace e2e {

struct ResultLine {
  int status = 0;
  std::string source;
  std::string output;
  std::string message;
};

// The log's image lines; `complete` tells whether both "START_IMAGES" and "END_IMAGES" were found.
inline std::vector<ResultLine> ReadResultLines(const std::filesystem::path& log, bool* complete = nullptr) {
  std::istringstream text(testing_support::ReadUtf16File(log));
  std::vector<ResultLine> lines;
  std::string line;
  bool inside = false, started = false, ended = false;
  while (std::getline(text, line)) {
    if (line == "START_IMAGES") {
      inside = started = true;
      continue;
    }
    if (line == "END_IMAGES") {
      inside = false;
      ended = true;
      continue;
    }
    if (!inside) continue;
    // status|source|output|message; the message is the rest of the line.
    ResultLine fields;
    const size_t a = line.find('|');
    const size_t b = a == std::string::npos ? a : line.find('|', a + 1);
    const size_t c = b == std::string::npos ? b : line.find('|', b + 1);
    fields.status = std::atoi(line.substr(0, a).c_str());
    if (c != std::string::npos) {
      fields.source = line.substr(a + 1, b - a - 1);
      fields.output = line.substr(b + 1, c - b - 1);
      fields.message = line.substr(c + 1);
    }
    lines.push_back(fields);
  }
  if (complete) *complete = started && ended;
  return lines;
}

}  // namespace e2e
