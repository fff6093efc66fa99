#pragma once
// PNG chunks as the program's PNG reader and the engine's PNG codec look at them beside libpng: a walk
// over a file's chunks by their headers alone, and the product marker in its text chunks.
//
// Of a PNG's texts the program wants one thing: whether a text whose key begins with "Comment" begins
// with the product marker "QUILMO" (letters in any case), which tells a picture the program already
// enhanced. libpng reads the plain tEXt chunks, which cost no more than their own bytes. The zTXt and
// iTXt chunks it is told to pass over unread (PassOverZtxtAndItxt), before and after the image data:
// it would inflate every compressed one whole, up to its per-chunk limit, and keep up to a thousand of
// them, so that a small file could cost gigabytes and minutes. Those chunks are looked at here instead
// (TextChunksHoldProductMarker): by their key first, and a compressed "Comment" text is inflated only as
// far as the marker's six letters.

#include <png.h>
#include <zlib.h>

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "common/product_marker.h"

// A PNG file read by offset: Read hands over the bytes of [at, at + count) that the file holds, fewer
// at its end.
struct PngMemorySource {
  const uint8_t* data;
  size_t size;
  size_t Read(uint64_t at, uint8_t* into, size_t count) const {
    if (at >= size) return 0;
    const size_t n = std::min<uint64_t>(count, size - at);
    std::memcpy(into, data + at, n);
    return n;
  }
};

struct PngFileSource {
  FILE* file;
  size_t Read(uint64_t at, uint8_t* into, size_t count) const {
    if (at > static_cast<uint64_t>(INT64_MAX) || fseeko(file, static_cast<off_t>(at), SEEK_SET) != 0) return 0;
    return std::fread(into, 1, count, file);
  }
};

constexpr int kPngSignatureBytes = 8;
// A chunk's length and type before its data, and its CRC after it.
constexpr int kPngChunkHeaderBytes = 8;
constexpr int kPngChunkCrcBytes = 4;

struct PngChunk {
  uint64_t dataAt = 0;
  uint32_t length = 0;
  char type[4] = {};
  bool Is(const char (&name)[5]) const { return std::memcmp(type, name, 4) == 0; }
};

// The chunks after the signature, one after another, by their headers alone: the walk seeks over
// their data and allocates nothing. It ends at the end of the file, after IEND, and at a length that
// no chunk has (above 2^31 - 1).
template <class Source>
class PngChunkWalk {
 public:
  explicit PngChunkWalk(const Source& source) : source_(source) {}

  bool Next(PngChunk* chunk) {
    uint8_t header[kPngChunkHeaderBytes];
    if (ended_ || source_.Read(at_, header, sizeof header) != sizeof header) return false;
    chunk->length = png_get_uint_32(header);
    if (chunk->length > PNG_UINT_31_MAX) return false;
    std::memcpy(chunk->type, header + 4, 4);
    chunk->dataAt = at_ + kPngChunkHeaderBytes;
    at_ = chunk->dataAt + chunk->length + kPngChunkCrcBytes;
    ended_ = chunk->Is("IEND");
    return true;
  }

 private:
  const Source& source_;
  uint64_t at_ = kPngSignatureBytes;
  bool ended_ = false;
};

// The text key that can carry the product marker, compared on its first seven letters in any letter
// case (a longer key such as "Comments" matches).
constexpr char kPngMarkerKey[] = "comment";
constexpr size_t kPngMarkerKeyLength = sizeof kPngMarkerKey - 1;

inline bool SameLetter(uint8_t byte, char lower) {
  return byte == static_cast<uint8_t>(lower) || (lower >= 'a' && lower <= 'z' && byte == lower - 'a' + 'A');
}

// Whether a text that libpng read (a tEXt chunk) is the product marker.
inline bool PngTextIsProductMarker(const char* key, const char* text, size_t textLength) {
  if (key == nullptr || std::strlen(key) < kPngMarkerKeyLength) return false;
  for (size_t i = 0; i < kPngMarkerKeyLength; ++i)
    if (!SameLetter(static_cast<uint8_t>(key[i]), kPngMarkerKey[i])) return false;
  return IsProductMarkerText(text, textLength);
}

// Tells libpng to pass over zTXt and iTXt chunks without reading them: it skips their bytes (checking
// their CRC) and keeps nothing of them.
inline void PassOverZtxtAndItxt(png_structp png) {
  static const png_byte kTypes[] = "zTXt\0iTXt";  // five bytes each, the last NUL the literal's own
  png_set_keep_unknown_chunks(png, PNG_HANDLE_CHUNK_NEVER, kTypes, 2);
}

// Reads a zTXt or iTXt chunk's data, fed in pieces, as far as needed to tell whether it holds the
// product marker. The fields are taken as libpng takes them: a key of 1 to 79 bytes and a zero byte;
// for zTXt a compression method (0) and the compressed text; for iTXt a compression flag (not 0:
// compressed), a method (0 when compressed), a language tag and a translated key, each ending with a
// zero byte, and the text. A key that does not begin with "Comment" ends the reading at once, and a
// compressed text is inflated to its first six bytes at most.
class PngMarkerTextScan {
 public:
  explicit PngMarkerTextScan(bool international) : international_(international) {}
  PngMarkerTextScan(const PngMarkerTextScan&) = delete;
  PngMarkerTextScan& operator=(const PngMarkerTextScan&) = delete;
  ~PngMarkerTextScan() {
    if (inflating_) inflateEnd(&stream_);
  }

  // Takes the next bytes of the chunk's data; false once the answer is known.
  bool Feed(const uint8_t* bytes, size_t count) {
    for (; count > 0 && field_ != Field::kDone && field_ != Field::kText; ++bytes, --count) TakeFieldByte(*bytes);
    if (field_ == Field::kText && count > 0) TakeText(bytes, count);
    return field_ != Field::kDone;
  }

  bool Found() const { return found_; }

 private:
  enum class Field { kKey, kCompressionFlag, kCompressionMethod, kLanguage, kTranslatedKey, kText, kDone };
  static constexpr size_t kMaxKeyLength = 79;

  void Finish(bool found) {
    found_ = found;
    field_ = Field::kDone;
  }

  void TakeFieldByte(uint8_t byte) {
    switch (field_) {
      case Field::kKey:
        if (byte == 0) {
          if (keyLength_ < kPngMarkerKeyLength) return Finish(false);
          field_ = international_ ? Field::kCompressionFlag : Field::kCompressionMethod;
        } else if ((keyLength_ < kPngMarkerKeyLength && !SameLetter(byte, kPngMarkerKey[keyLength_])) ||
                   ++keyLength_ > kMaxKeyLength) {
          return Finish(false);
        }
        return;
      case Field::kCompressionFlag:
        compressed_ = byte != 0;
        field_ = Field::kCompressionMethod;
        return;
      case Field::kCompressionMethod:
        compressed_ = compressed_ || !international_;
        if (compressed_ && byte != 0) return Finish(false);  // no other method is defined
        return StartField(international_ ? Field::kLanguage : Field::kText);
      case Field::kLanguage:
        if (byte == 0) field_ = Field::kTranslatedKey;
        return;
      case Field::kTranslatedKey:
        if (byte == 0) StartField(Field::kText);
        return;
      case Field::kText:
      case Field::kDone:
        return;
    }
  }

  void StartField(Field field) {
    field_ = field;
    if (field != Field::kText || !compressed_) return;
    if (inflateInit(&stream_) != Z_OK) return Finish(false);
    inflating_ = true;
  }

  void TakeText(const uint8_t* bytes, size_t count) {
    if (!compressed_) {
      const size_t n = std::min(count, kProductMarkerLength - textLength_);
      std::memcpy(text_ + textLength_, bytes, n);
      textLength_ += n;
    } else {
      stream_.next_in = const_cast<Bytef*>(bytes);
      stream_.avail_in = static_cast<uInt>(std::min<size_t>(count, UINT32_MAX));
      stream_.next_out = reinterpret_cast<Bytef*>(text_) + textLength_;
      stream_.avail_out = static_cast<uInt>(kProductMarkerLength - textLength_);
      const int result = inflate(&stream_, Z_NO_FLUSH);
      textLength_ = kProductMarkerLength - stream_.avail_out;
      // A text that ends, or a stream that breaks, before the six letters is no marker.
      if (textLength_ < kProductMarkerLength && result != Z_OK && result != Z_BUF_ERROR) return Finish(false);
    }
    if (textLength_ == kProductMarkerLength) Finish(IsProductMarkerText(text_, textLength_));
  }

  const bool international_;
  Field field_ = Field::kKey;
  size_t keyLength_ = 0;
  bool compressed_ = false;
  bool inflating_ = false;
  z_stream stream_{};
  char text_[kProductMarkerLength] = {};
  size_t textLength_ = 0;
  bool found_ = false;
};

// Whether the zTXt or iTXt chunk holds the product marker; its data is read in pieces, and only as
// far as the scan needs.
template <class Source>
bool TextChunkHoldsProductMarker(const Source& source, const PngChunk& chunk) {
  PngMarkerTextScan scan(chunk.Is("iTXt"));
  uint8_t piece[4096];
  for (uint32_t done = 0; done < chunk.length;) {
    const size_t want = std::min<uint32_t>(sizeof piece, chunk.length - done);
    const size_t got = source.Read(chunk.dataAt + done, piece, want);
    if (!scan.Feed(piece, got) || got < want) break;
    done += static_cast<uint32_t>(got);
  }
  return scan.Found();
}

// Whether one of the file's zTXt or iTXt chunks holds the product marker. With `beforeImageData` only
// the chunks before the first IDAT count, as libpng hands over the texts read with the header.
template <class Source>
bool TextChunksHoldProductMarker(const Source& source, bool beforeImageData) {
  PngChunkWalk<Source> walk(source);
  PngChunk chunk;
  while (walk.Next(&chunk)) {
    if (beforeImageData && chunk.Is("IDAT")) break;
    if ((chunk.Is("zTXt") || chunk.Is("iTXt")) && TextChunkHoldsProductMarker(source, chunk)) return true;
  }
  return false;
}
