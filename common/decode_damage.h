#pragma once
// A file that decodes, but not cleanly: it ended early or held corrupt data, and the decoding library
// filled in what the data lacked instead of failing (libjpeg gives rows after the end of the data a
// flat grey and decodes around a damaged stretch, with a warning for each). The program's readers and
// the engine's decoders deliver such a picture, and say so with the same text, so that a batch can
// tell it from a clean copy of the file and never writes it over its source.

#include <cstdarg>
#include <cstddef>
#include <cstdio>  // before jpeglib.h
#include <cstring>

#include <jpeglib.h>
// After jpeglib.h, whose configuration decides which message codes jerror.h lists.
#include <jerror.h>

// The libjpeg warnings that mean lost or corrupt image data. libjpeg's other warnings leave the
// pixels as the file holds them: an unknown JFIF revision (JWRN_JFIF_MAJOR) or Adobe transform code
// (JWRN_ADOBE_XFORM, decoded as YCbCr), scan parameters that a sequential file should not carry
// (JWRN_NOT_SEQUENTIAL, decoded as sequential), and a caller that asks for more rows than there are
// (JWRN_TOO_MUCH_DATA). Only the warnings listed here make a decode damaged, on every path.
inline constexpr int kLibjpegDamageWarnings[] = {
    JWRN_JPEG_EOF,           // the data ended early: the rows after it are filled in
    JWRN_HIT_MARKER,         // a marker inside the entropy-coded data: the segment breaks off there
    JWRN_HUFF_BAD_CODE,      // entropy-coded data that no Huffman table decodes
    JWRN_ARITH_BAD_CODE,     // the same with arithmetic coding
    JWRN_MUST_RESYNC,        // a restart marker out of sequence: data skipped or filled in to resync
    JWRN_EXTRANEOUS_DATA,    // bytes that belong to no segment, thrown away
    JWRN_BOGUS_PROGRESSION,  // progressive scans out of order: coefficients missing or refined twice
    JWRN_BOGUS_ICC,          // ICC profile chunks that do not fit together: the profile is lost
};

// Whether the libjpeg warning with this message code (the error manager's msg_code) means damage.
inline bool IsLibjpegDamageWarning(int msgCode) {
  for (const int code : kLibjpegDamageWarnings) {
    if (code == msgCode) return true;
  }
  return false;
}

// The end of the printf conversion that starts at `format` (on its '%'): flags, width, precision,
// length and the conversion letter.
inline const char* PastConversion(const char* format) {
  ++format;
  while (*format != '\0' && std::strchr("-+ #0123456789.hlLqjzt", *format) != nullptr) ++format;
  return *format != '\0' ? format + 1 : format;
}

// Whether `text` is what the printf format `format` gives for some arguments: its literal characters
// in place, each conversion filled in by one character or more. Wildcard matching that goes back only
// to the last conversion met: at most (text length) x (format length) steps, whatever the text.
inline bool FillsMessageFormat(const char* format, const char* text) {
  const char* afterConversion = nullptr;  // the format after the last conversion met
  const char* conversionEnd = nullptr;    // where that conversion's filling ends for now
  while (*text != '\0') {
    if (format[0] == '%' && format[1] != '%') {
      format = PastConversion(format);
      afterConversion = format;
      conversionEnd = ++text;
      continue;
    }
    const size_t width = format[0] == '%' ? 2 : 1;  // "%%" is a literal '%'
    if (format[0] != '\0' && format[0] == *text) {
      format += width;
      ++text;
      continue;
    }
    if (afterConversion == nullptr) return false;
    format = afterConversion;  // the last conversion takes one character more
    text = ++conversionEnd;
  }
  return *format == '\0';
}

// The code of the message in libjpeg's own message table whose format gives `text`, or -1. libtiff
// hands on libjpeg's warnings as formatted text only; this finds their codes again.
inline int LibjpegMessageCode(const char* text) {
  jpeg_error_mgr manager;
  jpeg_std_error(&manager);
  for (int code = 0; code <= manager.last_jpeg_message; ++code) {
    const char* format = manager.jpeg_message_table[code];
    if (format != nullptr && FillsMessageFormat(format, text)) return code;
  }
  return -1;
}

// Whether the formatted text of a libjpeg warning means damage (by its code, see above).
inline bool IsLibjpegDamageText(const char* text) { return IsLibjpegDamageWarning(LibjpegMessageCode(text)); }

// libtiff hands the warnings of libjpeg, which decodes its JPEG-compressed strips and tiles, to the
// warning handler under these module names (new-style and old-style JPEG compression). libtiff's
// own warnings (a bogus byte count it recomputes, an unknown tag) leave the pixels whole.
inline bool IsLibjpegWarningModule(const char* module) {
  return module != nullptr && (std::strcmp(module, "JPEGLib") == 0 || std::strcmp(module, "LibJpeg") == 0);
}

// A warning that libtiff hands to a warning handler: when it is libjpeg's and means damage, counts it
// in `count` and keeps the first one's text in `first` (`size` bytes). libtiff passes on only the
// first of libjpeg's warnings for each strip (or tile): damage after a harmless warning in the same
// strip is not seen.
inline void NoteTiffLibjpegWarning(const char* module, const char* format, va_list args, char* first, size_t size,
                                   long* count) {
  if (!IsLibjpegWarningModule(module)) return;
  char text[JMSG_LENGTH_MAX];
  std::vsnprintf(text, sizeof text, format, args);
  if (!IsLibjpegDamageText(text)) return;
  if ((*count)++ == 0) std::snprintf(first, size, "%s", text);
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
