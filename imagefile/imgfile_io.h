#pragma once
// The image-file I/O object: one per run. All loading and saving of image files goes through it;
// every failing routine returns a negative status (below) and, where it has one, a text in lastError.

#include <cstdint>
#include <cstdio>  // before jpeglib.h, which needs FILE and size_t
#include <string>
#include <vector>

#include <jpeglib.h>

#include "engine/engine_records.h"
#include "imagefile/exif_parser.h"
#include "imagefile/imgfile_messages.h"
#include "imagefile/imgfile_status.h"
#include "imagefile/jpeg_error.h"
#include "params/parameter_set.h"

struct tiff;
typedef struct tiff TIFF;

// Capacity of lastError in wide characters, terminator included.
constexpr int kMessageCapacity = 1024;
// Bytes of a load's damage text (loadDamage), terminator included.
constexpr size_t kLoadDamageCapacity = 512;
// Smallest name buffer the savers accept, and the size of an extension buffer, terminators included.
constexpr size_t kSaveNameCapacity = 260;
constexpr size_t kExtensionCapacity = 6;

// The most pixels an image record may hold (268 megapixels, up to 1 GiB of pixels). A file that
// declares more is refused with kImgMemory before its pixels are allocated: the C heap hands out
// far larger blocks than the machine can fill, so the declared size alone must not decide.
constexpr uint64_t kMaxImagePixels = uint64_t{1} << 28;

// The three replaced handlers of the process-wide libjpeg error manager.
extern "C" void JpegErrorExit(j_common_ptr cinfo);
extern "C" void JpegEmitMessage(j_common_ptr cinfo, int msgLevel);
extern "C" void JpegOutputMessage(j_common_ptr cinfo);
// The process-wide libjpeg error manager shared by every JPEG read and write.
extern jpeg_error_mgr jpegErrorManager;

class ImgfileIO {
 public:
  ImgfileIO();
  ~ImgfileIO();
  ImgfileIO(const ImgfileIO&) = delete;
  ImgfileIO& operator=(const ImgfileIO&) = delete;

  void SetColorOrderAndLayout(int colorOrder, int pixelLayout);
  void SetSaveParameters(const ParameterSet* params);

  // Formats a message into lastError (UTF-8 format; convert wide %s arguments first).
  void SetError(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Sets the message `id` of the message table and returns the status the table lists with it:
  //   return Report<ImgMsg::kPngOpen>(name);
  // The id is a template argument, so the format stays a constant and the compiler still checks the
  // arguments against it.
  template <ImgMsg id, typename... Args>
  int Report(Args... args) {
    SetError(ImgMessageFormat(id), args...);
    return ImgMessageStatus(id);
  }
  // Sets the note `id` (a text that comes with a successful load) into lastError.
  template <ImgNote id, typename... Args>
  void Note(Args... args) {
    SetError(ImgNoteFormat(id), args...);
  }

  // --- image memory ---
  int AllocateMemory(KoImage* image, int width, int height, int pixelLayout, int colorOrder, bool alpha);
  int ExpandBytesPerLine(KoImage* image, int bytesPerPixel);
  int CopyImageInfo(const KoImage* source, KoImage* destination);
  int SetIccProfile(KoImage* image, bool input, const uint8_t* data, int size);
  void FreeIccProfiles(KoImage* image);
  int CopyImage(const KoImage* source, KoImage* destination);
  void FreeImage(KoImage* image);

  // --- pixel layout and channel order ---
  int AdaptColorOrderAndLayout(KoImage* image);
  int SwapRedBlue(KoImage* image);
  int PixelToLineInt(KoImage* image);
  int LineToPixelInt(KoImage* image);
  int PixelToPlaneInt(KoImage* image);
  int PlaneToPixelInt(KoImage* image);
  // Brings a record back to pixel-interleaved layout by its own pixelLayout (what the writers need
  // before writing); a pixel-interleaved record is left as it is. 0, or -8 with a text.
  int ConvertToPixelInterleaved(KoImage* image);

  // --- ICC profiles and save resolution ---
  int LoadIccProfileFile(const char16_t* path, uint8_t** data, int32_t* size);
  bool GetIccProfileColorOrder(const uint8_t* data, uint32_t size, int32_t* colorOrder);
  int32_t CanEmbedOutputProfile(const KoImage* image);
  int32_t GetSaveResolution(const KoImage* image, double* x, double* y);

  // --- camera metadata ---
  void ReadExifInfo_IJG(ImageInfo* info);
  // outCapacity: bytes available at out for a text (type ASCII); texts are cut to fit.
  int GetTiffTag(TIFF* tif, uint32_t tag, int type, void* out, size_t outCapacity = 0);
  void ReadExifInfo_TIFF(ImageInfo* info, TIFF* tif);

  // --- JPEG ---
  int LoadImageFile_IJG(const char16_t* fileName, KoImage* image);
  void InitDecompressor_IJG();
  int SaveImageFile_IJG(const char16_t* fileName, KoImage* image);
  void CopySavedMarkers(j_decompress_ptr source, j_compress_ptr destination);
  // For a JPEG that the engine's decoder read (-x): reads its header from memory into `decompressor`,
  // with the markers and the EXIF thumbnail position that LoadImageFile_IJG leaves for the writers,
  // and fills `info` with the JFIF resolution and the camera values as LoadImageFile_IJG does.
  // False when the header cannot be read; `decompressor` then holds no markers.
  bool ReadSavedMarkers_IJG(const uint8_t* bytes, uint32_t size, ImageInfo* info);
  // True when a JPEG saved from `image` carries an EXIF segment of its source (a record read from a
  // JPEG whose saved markers hold one): then no EXIF of the writer's own is added.
  bool CopiesSourceExif(const KoImage* image) const;
  // For a JPEG that the engine's encoder wrote from a record read from a JPEG (-x): the bytes with the
  // source's saved markers that CopySavedMarkers would write, in the same place, an EXIF segment of the
  // encoder's own giving way to the source's. False, and `spliced` empty, when `encoded` is no JPEG
  // whose header can be walked.
  bool SpliceSavedMarkers(const uint8_t* encoded, size_t size, const KoImage* image, std::vector<uint8_t>* spliced);

  // --- TIFF ---
  int LoadImageFile_TIFF(const char16_t* fileName, KoImage* image);
  int SaveImageFile_TIFF(const char16_t* fileName, KoImage* image);
  // True when the file is a TIFF whose first image is followed by another readable directory (a
  // second page): the reader takes the first image only, so a save over the file would lose the rest.
  static bool TiffHoldsMoreImages(const char16_t* fileName);
  // For a TIFF that the engine's decoder read (-x): fills `info` with the resolution, the camera values,
  // the orientation and the product marker as LoadImageFile_TIFF does, from the file by its name.
  void ReadMetadata_TIFF(const char16_t* fileName, ImageInfo* info);

  // --- PNG ---
  int LoadImageFile_PNG(const char16_t* fileName, KoImage* image);
  // The orientation of the file's eXIf chunk (a TIFF structure; null or empty when it has none).
  void ReadExifInfo_PNG(ImageInfo* info, const uint8_t* exif, uint32_t size);
  // For a PNG that the engine's decoder read (-x): fills the record's metadata with the resolution, the
  // product marker and the orientation as LoadImageFile_PNG does, from the file's bytes in memory.
  void ReadMetadata_PNG(const uint8_t* bytes, uint32_t size, KoImage* image);
  int SaveImageFile_PNG(const char16_t* fileName, KoImage* image);
  // True when the file is an animated PNG that holds more than one picture: two frames or more, or a
  // frame beside a default image that stands outside the animation. The reader takes the default
  // image only, so a save over the file would lose the animation.
  static bool PngHoldsMoreImages(const char16_t* fileName);

  // --- load and save dispatch ---
  // `extension` holds at least kExtensionCapacity units.
  void GetImageFormat(const char16_t* fileName, char16_t* extension, int* format);
  int LoadImageFile(const char16_t* fileName, KoImage* image);
  // True when the file, recognised by its content whatever its name, holds more pictures than the one
  // that both paths load (a TIFF's further pages, an animated PNG's frames): a save over it would lose
  // them.
  static bool SourceHoldsMoreImages(const char16_t* fileName);
  int LoadImageFile_Engine(const char16_t* fileName, KoImage* image);
  // Decodes through the engine's codecs; when the decoder fails or finds damage, `decoderText` (when
  // given) receives its text, empty when it left none.
  int DecodeImageFile_Engine(const char16_t* fileName, KoImage* image, std::string* decoderText = nullptr);
  // After the engine's decoder read a JPEG, TIFF or PNG file: the record's metadata values (camera values,
  // orientation, resolution, product marker) as the program's reader of its format takes them from the
  // file, in place of the decoder's own. A BMP, which only the engine reads, keeps what it found.
  void ReadMetadata_Engine(const char16_t* fileName, const uint8_t* bytes, uint32_t size, KoImage* image);
  // The savers may lengthen the name (an extension) and copy the final name back into the caller's
  // buffer of `capacity` units; a final name that does not fit fails the save.
  int SaveImageFile(char16_t* fileName, KoImage* image, size_t capacity = kSaveNameCapacity);
  int SaveImageFile_Engine(char16_t* fileName, KoImage* image, size_t capacity = kSaveNameCapacity);
  // The name a save under `fileName` writes (SaveImageFile, or SaveImageFile_Engine with
  // `engineCodecs`): the name's own known extension, else the source's appended, else ".tif".
  std::u16string FinalSaveName(const char16_t* fileName, const KoImage* image, bool engineCodecs);

  // --- result tables ---
  // Each returns 0, or the system's error number (errno) of an open of the table or a write to it that
  // failed; a table that cannot be opened is skipped.
  int WriteDetailedResults(bool header, const KoImage* image, double megapixels, const char16_t* fileName,
                           int debugValue);
  int WriteFaceDetResults(bool header, const KoImage* image, const char16_t* fileName);
  int WriteRedEyeResults(bool header, const KoImage* image, const char16_t* fileName);

  char16_t lastError[kMessageCapacity];
  // Why the last load, although it succeeded, did not decode cleanly: the file ended early or held
  // corrupt data, and the decoding library filled in what was missing ("Premature end of JPEG
  // file"; UTF-8). Empty after a clean load; every load sets it. LoadImageFile and
  // LoadImageFile_Engine then also put the note kLoadDamaged into lastError. Such a picture is not
  // the one its file should hold: the driver never saves it over its source.
  std::string loadDamage;
  int32_t colorOrder;
  int32_t pixelLayout;
  jpeg_decompress_struct decompressor;
  ExifParser exifParser;
  uint32_t thumbnailOffset;
  uint32_t thumbnailLength;
  uint8_t* pOutIccProfileData;
  int32_t outIccProfileDataSize;
  int32_t jpegComprQuality;
  double dpiResolutionSaveDefault;
  int32_t dpiResolutionSaveMode;
};
