/*
 * Keeps every message and note text with its return status in one list that builds two enums and
 * two lookup tables. Each X-macro list is expanded twice, once into an enum of ids and once into a
 * table of rows, so a row's position in the list is both its enumerator value and its table index.
 * ImgfileIO::Report<id>() looks up the format and status by indexing the table with the id, and
 * Note<id>() looks up only the format. Static asserts check at compile time that each table has
 * one row per id and that each row sits at the index of its id. To add a message, add one X row:
 * the enum, the table and the count follow it, and the rows after it are renumbered.
 */
#pragma once
// Every message format of the image-file routines, in one list: the message's name, the status the
// routine returns with it, the routine that reports it, and its printf format (UTF-8; wide names are
// converted before formatting). The texts are part of the program's output: change none of them.
// A second, shorter list holds the notes: texts that come with a load that succeeded.
//
// Code names a message by its id and reports it through ImgfileIO::Report<id>(), which formats it
// through ImgMessageFormat(), a constant lookup, so that the compiler still checks the arguments
// against the format, and returns the row's status:
//   return io.Report<ImgMsg::kOpenFileNotFound>(name);
// A site that returns another status than its row's says why.

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "imagefile/imgfile_status.h"

// X(id, status, routine, format)
#define QUILMO_IMGFILE_MESSAGES(X)                                                                                     \
  /* load and save dispatch */                                                                                         \
  X(kOpenFileNotFound, kImgFileNotFound, "LoadImageFile", "Error opening image file %s (file not found) ")             \
  X(kOpenFileEmpty, kImgFileEmpty, "LoadImageFile", "Error opening image file %s (filesize is 0 bytes) ")              \
  X(kOpenFileTooLarge, kImgSourceOpenFailed, "LoadImageFile", "Error opening image file %s (file of 2 GB or more) ")   \
  X(kOpenEngineFailed, kImgEngineCodecFailed, "LoadImageFile_Engine", "Error (%d) opening image file %s ")             \
  X(kOpenEngineFailedReason, kImgEngineCodecFailed, "LoadImageFile_Engine", "Error (%d) opening image file %s: %s ")   \
  X(kSaveEngineFailed, kImgEngineCodecFailed, "SaveImageFile_Engine", "Error (%d) saving image file %s: %s ")          \
  X(kSaveEngineFile, kImgEngineCodecFailed, "SaveImageFile_Engine", "Error saving image file %s: %s ")                 \
  X(kSaveNameTooLong, kImgDestOpenFailed, "SaveImageFile",                                                             \
    "Error saving image file (name of %zu characters too long) %s ")                                                   \
  /* image memory */                                                                                                   \
  X(kAllocateSize, kImgMemory, "AllocateMemory", "AllocateMemory error (image size %d x %d). ")                        \
  X(kAllocateAlphaLayout, kImgNeedsPixelInterleaved, "AllocateMemory",                                                 \
    "AllocateMemory error (RGBA only supp. for pix.int).")                                                             \
  X(kAllocatePixels, kImgMemory, "AllocateMemory",                                                                     \
    "AllocateMemory error. Allocation of %llu bytes (%0.1f MBytes) failed.")                                           \
  X(kAllocateAlpha, kImgMemory, "AllocateMemory",                                                                      \
    "AllocateMemory error. Allocation of %llu bytes (%0.1f MBytes) for alpha channel failed.")                         \
  X(kAllocateBytes, kImgMemory, "ExpandBytesPerLine", "Error allocating %llu bytes of memory.")                        \
  X(kCopyAlpha, kImgMemory, "CopyImageInfo", "Error allocating %u bytes of memory for alpha channel data")             \
  X(kInputProfileMemory, kImgMemory, "SetIccProfile", "Error allocating %d bytes of memory for ICC input profile")     \
  X(kOutputProfileMemory, kImgMemory, "SetIccProfile", "Error allocating %d bytes of memory for ICC output profile")   \
  /* JPEG */                                                                                                           \
  X(kJpegOpen, kImgSourceOpenFailed, "LoadImageFile_IJG", "Error in fopen when loading image %s, error=%d")            \
  X(kJpegSignature, kImgJpegStart, "LoadImageFile_IJG",                                                                \
    "Error reading file: %s is not a JPEG file (it does not start with the JPEG signature FF D8 FF) ")                 \
  X(kJpegHeader, kImgJpegHeader, "LoadImageFile_IJG",                                                                  \
    "Error %d (%d) in jpeg_read_header while loading image %s (%s). ")                                                 \
  X(kJpegStart, kImgJpegStart, "LoadImageFile_IJG", "Error %d in jpeg_start_decompress while loading image %s (%s). ") \
  X(kJpegRowGroup, kImgJpegRead, "LoadImageFile_IJG", "JPEG rec_outbuf_height too big. ")                              \
  X(kJpegReadBuffer, kImgMemory, "LoadImageFile_IJG", "Error allocating temp jpeg read buffer. ")                      \
  X(kSourceBuffer, kImgMemory, "LoadImageFile_IJG", "Error allocating source buffer. ")                                \
  X(kJpegColorSpace, kImgJpegColorSpace, "LoadImageFile_IJG", "Unsupported color space %d with %d components.")        \
  X(kJpegScans, kImgJpegRead, "LoadImageFile_IJG",                                                                     \
    "Error in LoadImageFile_IJG while loading image %s (more than %d scans).")                                         \
  X(kJpegRead, kImgJpegRead, "LoadImageFile_IJG", "Error in LoadImageFile_IJG while loading image %s (%s).")           \
  X(kJpegSaveLab, kImgMemory, "SaveImageFile_IJG", "A Lab image cannot be saved as JPEG (RGB, grey or CMYK only). ")   \
  X(kJpegSaveInvalid, kImgMemory, "SaveImageFile_IJG",                                                                 \
    "Invalid image in SaveImageFile_IJG (%u x %u, %u bytes per line). ")                                               \
  X(kJpegSaveMemory, kImgMemory, "SaveImageFile_IJG", "Memory allocation error in SaveImageFile_IJG. ")                \
  X(kJpegSaveOpen, kImgDestOpenFailed, "SaveImageFile_IJG", "Error in fopen when saving image %s. ")                   \
  X(kJpegWrite, kImgDestOpenFailed, "SaveImageFile_IJG", "Error in SaveImageFile_IJG while saving image %s (%s). ")    \
  X(kJpegWriteFile, kImgDestOpenFailed, "SaveImageFile_IJG", "Error writing image %s. ")                               \
  /* pixel layout (the %s is the converting routine's name) */                                                         \
  X(kLayoutFourByte, kImgMemory, "PixelToLineInt", "%s error (four-byte colororder only supp. for pix.int). ")         \
  X(kLayoutGray, kImgMemory, "PixelToLineInt", "%s implementation for KO_Gray colororder still open. ")                \
  X(kLayoutGeometry, kImgMemory, "PixelToLineInt", "%s error (pixel buffer does not match the image geometry). ")      \
  X(kLayoutMemory, kImgMemory, "PixelToLineInt", "Memory allocation error in %s. ")                                    \
  X(kLayoutNotPixel, kImgMemory, "LineToPixelInt", "%s error (image is not pixel-interleaved). ")                      \
  /* PNG */                                                                                                            \
  X(kPngWidth, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: width = %d ")                             \
  X(kPngHeight, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: height = %d ")                           \
  X(kPngBitDepth, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: Invalid bit depth %d ")                \
  X(kPngColorType, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: Invalid color type %d ")              \
  X(kPngTypeDepth, kImgPngRead, "LoadImageFile_PNG",                                                                   \
    "Error reading PNG file %s: Invalid color type-bit depth combination %d-%d ")                                      \
  X(kPngInterlace, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: Unknown interlace method %d ")        \
  X(kPngCompression, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: Unknown compression method %d ")    \
  X(kPngReadMemory, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: memory allocation failed")           \
  X(kPngReadStruct, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: png_create_read_struct failed ")     \
  X(kPngReadInfo, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: png_create_info_struct failed ")       \
  X(kPngReadJump, kImgPngRead, "LoadImageFile_PNG", "Error reading PNG file %s: setjmp failed ")                       \
  X(kPngReadData, kImgPngRead, "LoadImageFile_PNG", "Error reading image data of PNG file %s")                         \
  X(kPngOpen, kImgSourceOpenFailed, "LoadImageFile_PNG", "Error opening image file %s ")                               \
  X(kPngSignature, kImgPngRead, "LoadImageFile_PNG", "Error reading file: %s is not a PNG file ")                      \
  X(kPngWriteMemory, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s: memory allocation failed ")        \
  X(kPngSaveInvalid, kImgMemory, "SaveImageFile_PNG",                                                                  \
    "Invalid image in SaveImageFile_PNG (%u x %u, %u bytes per line). ")                                               \
  X(kPngWriteStruct, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s: png_create_write_struct failed ")  \
  X(kPngWriteInfo, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s: png_create_info_struct failed ")     \
  X(kPngWriteJump, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s: setjmp failed ")                     \
  X(kPngWriteHeader, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s during header-writing ")            \
  X(kPngWriteRows, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s during writing bytes ")               \
  X(kPngWriteEnd, kImgPngWrite, "SaveImageFile_PNG", "Error writing PNG file %s during end of write ")                 \
  X(kPngSaveKind, kImgPngWrite, "SaveImageFile_PNG",                                                                   \
    "Error writing PNG file %s: CMYK and Lab images cannot be saved as PNG ")                                          \
  X(kPngSaveOpen, kImgDestOpenFailed, "SaveImageFile_PNG",                                                             \
    "Error saving png image %s (could not open file for writing). ")                                                   \
  X(kPngWriteFile, kImgPngWrite, "SaveImageFile_PNG",                                                                  \
    "Error writing PNG file %s (the file could not be written completely) ")                                           \
  X(kPngWriteProfile, kImgPngWrite, "SaveImageFile_PNG",                                                               \
    "Error writing PNG file %s: libpng cannot embed the ICC profile (%s) ")                                            \
  /* TIFF read */                                                                                                      \
  X(kTiffWidthTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get image width tag %d. ")                               \
  X(kTiffLengthTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get image length tag %d. ")                             \
  X(kTiffBitsTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get bitspersample tag %d. ")                              \
  X(kTiffPhotometricTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get photometric tag %d. ")                         \
  X(kTiffSamplesTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get samplesperpixel tag %d. ")                         \
  X(kTiffPlanarTag, kImgTiffRead, "LoadImageFile_TIFF", "Can't get planarconfig tag %d. ")                             \
  X(kTiffBits, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (neither 8 bits per sample nor 16 bit RGB). ")    \
  X(kTiffRowsPerStrip, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (rows per strip is 0). ")                 \
  X(kTiffSeparateHigh, kImgTiffRead, "LoadImageFile_TIFF",                                                             \
    "Error reading %s (separate planes and not 8 bits per sample). ")                                                  \
  X(kTiffSeparate, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (separate planes). ")                         \
  X(kTiffSamples, kImgTiffKind, "LoadImageFile_TIFF", "Error reading %s (%d not 3 samples per pixel. %d bps). ")       \
  X(kTiffPhotometric, kImgTiffKind, "LoadImageFile_TIFF", "Error reading %s (Tiff is not RGB %d. %d bps). ")           \
  X(kTiffPalette, kImgTiffKind, "LoadImageFile_TIFF", "Error reading %s (palette image without color map). ")          \
  X(kTiffSampleFormat, kImgTiffKind, "LoadImageFile_TIFF",                                                             \
    "Error reading %s (%s samples of %d bits, sample format %d; only unsigned integer samples are read). ")            \
  X(kTiffColorChannels, kImgTiffKind, "LoadImageFile_TIFF",                                                            \
    "Error reading %s (%d samples per pixel with %d extra samples leave %d color channels; photometric %d needs "      \
    "%d). ")                                                                                                           \
  X(kTiffInkSet, kImgTiffKind, "LoadImageFile_TIFF", "Error reading %s (separated image with ink set %d, not CMYK). ") \
  X(kTiffLineSize, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (unexpected scanlines size %lld not %lld). ") \
  X(kTiffLineMemory, kImgMemory, "LoadImageFile_TIFF", "Error allocating %lld bytes for a tiff line. ")                \
  X(kTiffPlanarConfig, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (planarconfig = %d).")                    \
  X(kTiffRow, kImgTiffRead, "LoadImageFile_TIFF", "Error reading %s (row %u cannot be read). ")                        \
  X(kTiffOpen, kImgSourceOpenFailed, "LoadImageFile_TIFF", "Error loading tiff image %s ")                             \
  X(kTiffTiled, kImgTiffRead, "LoadImageFile_TIFF", "Can't read image %s (it is tiled). ")                             \
  X(kTiffEmpty, kImgTiffRead, "LoadImageFile_TIFF", "Error: read image width or height is 0 in %s.")                   \
  /* TIFF write */                                                                                                     \
  X(kTiffSaveBuffer, kImgMemory, "SaveImageFile_TIFF", "Error saving tiff image %s (invalid image buffer). ")          \
  X(kTiffSaveLineSize, kImgDestOpenFailed, "SaveImageFile_TIFF",                                                       \
    "Error saving tiff image %s (unexpected scanline size %lld not %lld). ")                                           \
  X(kTiffSaveRow, kImgDestOpenFailed, "SaveImageFile_TIFF", "Error saving tiff image %s (row %u not written). ")       \
  X(kTiffSaveSystem, kImgDestOpenFailed, "SaveImageFile_TIFF", "Error saving tiff image %s. %s")                       \
  X(kTiffSave, kImgDestOpenFailed, "SaveImageFile_TIFF", "Error saving tiff image %s. ")                               \
  X(kTiffSaveTag, kImgDestOpenFailed, "SaveImageFile_TIFF", "Error saving tiff image %s (tag %u not set). ")           \
  X(kTiffSaveDirectory, kImgDestOpenFailed, "SaveImageFile_TIFF",                                                      \
    "Error saving tiff image %s (directory not written). ")

// The message ids, in the list's order.
enum class ImgMsg : int {
// Each X row expands to its id and a comma, so the enumerators count up from 0 in list order:
// kOpenFileNotFound is 0, kOpenFileEmpty 1, kOpenFileTooLarge 2. kCount then lands one past the
// last row, so it equals the number of messages and is not a message itself.
#define QUILMO_IMGFILE_MESSAGE_ID(id, status, routine, format) id,
  // The helper macro is undefined right after its single use, so its name does not reach files
  // that include this header. The same pattern follows each later expansion.
  QUILMO_IMGFILE_MESSAGES(QUILMO_IMGFILE_MESSAGE_ID)
#undef QUILMO_IMGFILE_MESSAGE_ID
      kCount
};

// One table row, built from the same X row as its enumerator. Report reads the format and the
// status through ImgMessageFormat and ImgMessageStatus.
struct ImgMessage {
  ImgMsg id;
  // Negative for every row in the list. Several rows share a status: most allocation, size and
  // layout refusals return kImgMemory. A caller that only tests the sign or the status cannot tell
  // those rows apart without lastError.
  ImgfileStatus status;  // what the reporting routine returns with the message
  // Also used for rows reported by more than one converter: the layout rows name PixelToLineInt,
  // and their leading %s takes the name of the routine that actually failed.
  const char* routine;   // the routine that reports it (a shared text names its first reporter)
  // The arguments given to Report must match these conversions, since SetError is declared
  // printf-like. For example, kAllocatePixels takes an unsigned long long for %llu and a double
  // for %0.1f, and kSaveNameTooLong takes a size_t for %zu before the name. A format split over
  // two quoted pieces, as in kTiffColorChannels, is joined into one literal by the compiler.
  const char* format;    // printf format, UTF-8
};

// An inline constexpr variable, so every translation unit shares one table that is fully built at
// compile time and needs no start-up initialisation. The row macro turns each X row into a brace
// initialiser in list order, so row i carries the id whose value is i.
inline constexpr ImgMessage kImgMessages[] = {
#define QUILMO_IMGFILE_MESSAGE_ROW(id, status, routine, format) {ImgMsg::id, status, routine, format},
    QUILMO_IMGFILE_MESSAGES(QUILMO_IMGFILE_MESSAGE_ROW)
#undef QUILMO_IMGFILE_MESSAGE_ROW
};

// Breaks the build if the table and the enum ever count differently, for example if one expansion
// of the list were changed to skip or repeat rows. Together with the order check below, this makes
// the plain index in ImgMessageFormat land on the row of its id.
static_assert(std::size(kImgMessages) == static_cast<size_t>(ImgMsg::kCount), "one row per message id");

// Evaluated only inside the static_assert, so the loop runs in the compiler and costs nothing at
// run time.
constexpr bool ImgMessagesInIdOrder() {
  for (size_t i = 0; i < std::size(kImgMessages); ++i) {
    // Stops at the first row whose id differs from its position. A table that was reordered, or a
    // row whose id was written by hand, would otherwise make a lookup return another message's
    // format and status without any error.
    if (static_cast<size_t>(kImgMessages[i].id) != i) return false;
  }
  return true;
}
// This guards the lookups below, which never search the table: they cast the id to size_t and use
// it directly as the index.
static_assert(ImgMessagesInIdOrder(), "the table is indexed by id");

// The format of a message; constant for a constant id, so printf checking sees the literal.
constexpr const char* ImgMessageFormat(ImgMsg id) { return kImgMessages[static_cast<size_t>(id)].format; }
// The status its routine returns with the message.
constexpr ImgfileStatus ImgMessageStatus(ImgMsg id) { return kImgMessages[static_cast<size_t>(id)].status; }

// The notes: texts that a load puts into lastError although it succeeds (status 0), shown in the
// image's result line. X(id, routine, format)
#define QUILMO_IMGFILE_NOTES(X)                                                                   \
  /* the file ended early or held corrupt data; the %s after the name is ImgfileIO::loadDamage */ \
  X(kLoadDamaged, "LoadImageFile", "Image file %s did not decode cleanly: it ended early or holds corrupt data (%s). ")

// A separate enum class from ImgMsg, so a note id cannot be passed to Report and a message id
// cannot be passed to Note. Notes have no status of their own because they only accompany a load
// that returns 0.
enum class ImgNote : int {
// With the single note in the list, kLoadDamaged is 0 and kCount is 1.
#define QUILMO_IMGFILE_NOTE_ID(id, routine, format) id,
  QUILMO_IMGFILE_NOTES(QUILMO_IMGFILE_NOTE_ID)
#undef QUILMO_IMGFILE_NOTE_ID
      kCount
};

// Has no status field, unlike ImgMessage, because Note<id>() returns nothing and the load that
// sets the note still returns its own 0.
struct ImgNoteRow {
  ImgNote id;
  const char* routine;  // the routine that sets it
  // For kLoadDamaged, two UTF-8 strings: the file name, then the text of ImgfileIO::loadDamage.
  // The format sentence already ends with a full stop and a space, so the damage text is placed
  // inside the parentheses.
  const char* format;   // printf format, UTF-8
};

// Built the same way as kImgMessages: one brace row per X row, in order, shared by all translation
// units.
inline constexpr ImgNoteRow kImgNotes[] = {
#define QUILMO_IMGFILE_NOTE_ROW(id, routine, format) {ImgNote::id, routine, format},
    QUILMO_IMGFILE_NOTES(QUILMO_IMGFILE_NOTE_ROW)
#undef QUILMO_IMGFILE_NOTE_ROW
};

// Same count check as for the messages. A note added to the list raises both kCount and the table
// size together, so only an edit that breaks one of the two expansions trips it.
static_assert(std::size(kImgNotes) == static_cast<size_t>(ImgNote::kCount), "one row per note id");

constexpr bool ImgNotesInIdOrder() {
  for (size_t i = 0; i < std::size(kImgNotes); ++i) {
    // Returns false at the first row whose id is not its index, which would make ImgNoteFormat
    // hand Note the wrong text.
    if (static_cast<size_t>(kImgNotes[i].id) != i) return false;
  }
  return true;
}
// Needed because ImgNoteFormat indexes kImgNotes directly by the numeric value of the note id.
static_assert(ImgNotesInIdOrder(), "the notes are indexed by id");

// Valid ids are those before kCount. Like ImgMessageFormat, it is constexpr, so with a constant
// id, as Note passes it, the call folds to the row's string literal.
constexpr const char* ImgNoteFormat(ImgNote id) { return kImgNotes[static_cast<size_t>(id)].format; }
