#pragma once
// A file that decodes, but not cleanly: it ended early or held corrupt data, and the decoding library
// filled in what the data lacked instead of failing (libjpeg gives rows after the end of the data a
// flat grey and decodes around a damaged stretch, with a warning for each). The program's readers and
// the engine's decoders deliver such a picture, and say so with the same text, so that a batch can
// tell it from a clean copy of the file and never writes it over its source.

#include <cstddef>
#include <cstdio>
#include <cstring>

// libtiff hands the warnings of libjpeg, which decodes its JPEG-compressed strips and tiles, to the
// warning handler under these module names (new-style and old-style JPEG compression). libtiff's
// own warnings (a bogus byte count it recomputes, an unknown tag) leave the pixels whole.
inline bool IsLibjpegWarningModule(const char* module) {
  return module != nullptr && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0);
}

// The text of the damage: `prefix`, the library's first warning and, when there were more, their
// number ("Premature end of JPEG file, 3 warnings in all"), cut to fit `size` bytes. False when it
// was cut.
inline bool FormatDecodeDamage(char* out, size_t size, const char* prefix, const char* firstWarning, long warnings) {
  const int length = warnings > 1
                         ? std::snprintf(out, size, "%s%s, %ld warnings in all", prefix, firstWarning, warnings)
                         : std::snprintf(out, size, "%s%s", prefix, firstWarning);
  return length >= 0 && static_cast<size_t>(length) < size;
}
