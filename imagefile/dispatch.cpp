// Load and save dispatch: the reader or writer by the file-name extension, and whole files through the
// engine's in-memory codecs (-x).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/file_names.h"
#include "common/owners.h"
#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"

namespace {

// The format of a name whose extension the system does not know; the known ones are the engine's
// KO_Format values (ImageInfo::FileFormat and the engine's encode formats).
constexpr int kFormatNone = KO_FormatUndefined;

// The five extensions the system reads and writes, with their formats.
struct KnownExtension {
  std::u16string_view extension;
  int format;
};
constexpr KnownExtension kKnownExtensions[] = {
    {u".jpg", KO_FormatJpeg},  {u".jpeg", KO_FormatJpeg}, {u".tif", KO_FormatTiff},
    {u".tiff", KO_FormatTiff}, {u".png", KO_FormatPng},
};

// fileSize and the engine decoder's byte count are 32-bit; larger files are refused.
constexpr int64_t kMaxImageFileSize = 0x7FFFFFFF;

char16_t AsciiLower(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; }

bool EqualsIgnoringAsciiCase(std::u16string_view a, std::u16string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (AsciiLower(a[i]) != AsciiLower(b[i])) return false;
  return true;
}

int FormatOfExtension(std::u16string_view extension) {
  for (const auto& known : kKnownExtensions)
    if (EqualsIgnoringAsciiCase(extension, known.extension)) return known.format;
  return kFormatNone;
}

// Stores the UTF-8 form of the source name in the record's 1,024-byte field, zero-filled; a longer
// name keeps its whole characters up to 1,023 bytes.
void StoreSourceName(KoImage* image, const char16_t* fileName) {
  const std::string utf8 = Utf16ToUtf8(fileName);
  size_t length = utf8.size();
  if (length >= sizeof image->fileName) {
    length = sizeof image->fileName - 1;
    while (length > 0 && (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80) --length;
  }
  std::memset(image->fileName, 0, sizeof image->fileName);
  std::memcpy(image->fileName, utf8.data(), length);
}

// The source name of a record as UTF-16.
std::u16string SourceName(const KoImage* image) {
  return Utf8ToUtf16(std::string_view(image->fileName, strnlen(image->fileName, sizeof image->fileName)));
}

// The status checks before every load: the file must exist, hold bytes, and fit the 32-bit size.
int CheckImageFile(ImgfileIO& io, const char16_t* fileName, int64_t* size) {
  FileStatus status;
  if (!WideStat(fileName, &status)) {
    return io.Report<ImgMsg::kOpenFileNotFound>(Utf16ToUtf8(fileName).c_str());
  }
  if (status.size == 0) {
    return io.Report<ImgMsg::kOpenFileEmpty>(Utf16ToUtf8(fileName).c_str());
  }
  if (status.size > kMaxImageFileSize) {
    return io.Report<ImgMsg::kOpenFileTooLarge>(Utf16ToUtf8(fileName).c_str());
  }
  *size = status.size;
  return kImgOk;
}

// The final name and extension of a save (the first steps shared by both savers): the name's own
// extension when the system knows it, else the source file's extension appended.
void TakeSaveExtension(const char16_t* fileName, const KoImage* image, std::u16string* finalName,
                       std::u16string* extension) {
  *finalName = fileName;
  *extension = FileExtension(*finalName);
  if (!extension->empty() && FormatOfExtension(*extension) != kFormatNone) return;
  const std::u16string source = SourceName(image);
  const std::u16string_view sourceExtension = FileExtension(source);
  if (sourceExtension.empty()) return;
  *extension = sourceExtension;
  *finalName += sourceExtension;
}

// After a successful load that did not decode cleanly: the note that says so, into lastError.
void NoteLoadDamage(ImgfileIO& io, const char16_t* fileName) {
  if (!io.loadDamage.empty()) io.Note<ImgNote::kLoadDamaged>(Utf16ToUtf8(fileName).c_str(), io.loadDamage.c_str());
}

// Whether the final name of a save, with its terminating zero, fits the caller's buffer of `capacity`
// characters (the savers copy it back there).
bool FitsNameBuffer(const std::u16string& finalName, size_t capacity) { return finalName.size() < capacity; }

// True when the final name fits the caller's buffer; otherwise sets the message and returns false.
bool AcceptSaveName(ImgfileIO& io, const std::u16string& finalName, size_t capacity) {
  if (FitsNameBuffer(finalName, capacity)) return true;
  io.SetError(ImgMessageFormat(ImgMsg::kSaveNameTooLong), finalName.size(), Utf16ToUtf8(finalName).c_str());
  return false;
}

// The text the engine's codecs left for this thread's last decoding or encoding.
std::string EngineCodecText() {
  char text[kEngineErrorSize] = {};
  EngineGetCodecError(text);
  text[kEngineErrorSize - 1] = 0;
  return text;
}

}  // namespace

void ImgfileIO::GetImageFormat(const char16_t* fileName, char16_t* extension, int* format) {
  const std::u16string_view found = FileExtension(fileName);
  if (!found.empty()) {
    std::memcpy(extension, found.data(), found.size() * sizeof(char16_t));
    extension[found.size()] = 0;
  }
  *format = FormatOfExtension(extension);
}

int ImgfileIO::LoadImageFile(const char16_t* fileName, KoImage* image) {
  loadDamage.clear();
  char16_t extension[kExtensionCapacity] = {};
  int format = kFormatNone;
  GetImageFormat(fileName, extension, &format);

  int64_t size = 0;
  int status = CheckImageFile(*this, fileName, &size);
  if (status == kImgOk) {
    EngineResetImageInfo(&image->info);
    FreeIccProfiles(image);
    switch (format) {
      case KO_FormatTiff:
        status = LoadImageFile_TIFF(fileName, image);
        break;
      case KO_FormatPng:
        status = LoadImageFile_PNG(fileName, image);
        break;
      default:  // JPEG, and every name whose extension the system does not know
        status = LoadImageFile_IJG(fileName, image);
        break;
    }
    if (status >= 0) image->info.fileSize = static_cast<uint32_t>(size);
    if (status >= 0) NoteLoadDamage(*this, fileName);
  }
  StoreSourceName(image, fileName);
  return status;
}

bool ImgfileIO::SourceHoldsMoreImages(const char16_t* fileName) {
  return PngHoldsMoreImages(fileName) || TiffHoldsMoreImages(fileName);
}

int ImgfileIO::LoadImageFile_Engine(const char16_t* fileName, KoImage* image) {
  loadDamage.clear();
  int64_t size = 0;
  int status = CheckImageFile(*this, fileName, &size);
  if (status == kImgOk) {
    EngineResetImageInfo(&image->info);
    FreeIccProfiles(image);
    std::string decoderText;
    status = DecodeImageFile_Engine(fileName, image, &decoderText);
    if (status < 0 && decoderText.empty()) {
      status = Report<ImgMsg::kOpenEngineFailed>(status, Utf16ToUtf8(fileName).c_str());
    } else if (status < 0) {
      // The decoder's own text says why (a kind of file it does not read, damaged data).
      status = Report<ImgMsg::kOpenEngineFailedReason>(status, Utf16ToUtf8(fileName).c_str(), decoderText.c_str());
    } else {
      image->info.fileSize = static_cast<uint32_t>(size);
      if (status > kImgOk) {
        // KO_EngineDecodedDamaged: the record holds the picture as far as the data went; the decoder's
        // text says what was wrong with the file. The load itself succeeded.
        loadDamage = decoderText.empty() ? "damaged data" : decoderText;
        status = kImgOk;
      }
      NoteLoadDamage(*this, fileName);
    }
  }
  StoreSourceName(image, fileName);
  return status;
}

int ImgfileIO::DecodeImageFile_Engine(const char16_t* fileName, KoImage* image, std::string* decoderText) {
  if (decoderText) decoderText->clear();
  StoreSourceName(image, fileName);
  // Opened by the full name, which the record's copy may not hold whole.
  std::unique_ptr<FILE, int (*)(FILE*)> file(WideFopen(fileName, "rb"), std::fclose);
  if (!file) return kImgEngineCodecFailed;
  if (std::fseek(file.get(), 0, SEEK_END) != 0) return kImgEngineCodecFailed;
  const long size = std::ftell(file.get());
  if (size <= 0 || size > kMaxImageFileSize || std::fseek(file.get(), 0, SEEK_SET) != 0) return kImgEngineCodecFailed;
  CHeapPtr<uint8_t> bytes(static_cast<uint8_t*>(std::malloc(static_cast<size_t>(size))));
  if (!bytes) return kImgEngineCodecFailed;
  if (std::fread(bytes.get(), 1, static_cast<size_t>(size), file.get()) != static_cast<size_t>(size))
    return kImgEngineCodecFailed;
  file.reset();
  const int result = EngineDecodeImageFile(image, bytes.get(), static_cast<uint32_t>(size));
  if (decoderText && result != 0) {
    *decoderText = EngineCodecText();
  }
  if (result >= 0) ReadMetadata_Engine(fileName, bytes.get(), static_cast<uint32_t>(size), image);
  return result;
}

void ImgfileIO::ReadMetadata_Engine(const char16_t* fileName, const uint8_t* bytes, uint32_t size, KoImage* image) {
  ImageInfo& info = image->info;
  const int32_t format = info.FileFormat;
  if (format != KO_FormatJpeg && format != KO_FormatTiff && format != KO_FormatPng) return;
  // The values start unset, as before a load through the program's readers; the profiles, the alpha
  // plane, the format and the size stay as the decoder delivered them.
  const uint32_t fileSize = info.fileSize;
  EngineResetImageInfo(&info);
  info.FileFormat = format;
  info.fileSize = fileSize;
  switch (format) {
    case KO_FormatJpeg:
      // The markers are kept as the JPEG reader keeps them, for the JPEG that the save writes.
      ReadSavedMarkers_IJG(bytes, size, &info);
      break;
    case KO_FormatTiff:
      ReadMetadata_TIFF(fileName, &info);
      break;
    default:
      ReadMetadata_PNG(bytes, size, image);
      break;
  }
}

std::u16string ImgfileIO::FinalSaveName(const char16_t* fileName, const KoImage* image, bool engineCodecs) {
  std::u16string finalName;
  std::u16string extension;
  TakeSaveExtension(fileName, image, &finalName, &extension);
  if (FormatOfExtension(extension) == kFormatNone) {
    // Unknown: written as TIFF; the engine's saver replaces the name's own extension by ".tif".
    if (engineCodecs && !FileExtension(finalName).empty()) finalName.erase(LastDotInFileName(finalName));
    finalName += u".tif";
  }
  return finalName;
}

int ImgfileIO::SaveImageFile(char16_t* fileName, KoImage* image, size_t capacity) {
  const std::u16string finalName = FinalSaveName(fileName, image, false);
  const int format = FormatOfExtension(FileExtension(finalName));
  if (!AcceptSaveName(*this, finalName, capacity)) return ImgMessageStatus(ImgMsg::kSaveNameTooLong);

  int status;
  switch (format) {
    case KO_FormatJpeg:
      status = SaveImageFile_IJG(finalName.c_str(), image);
      break;
    case KO_FormatPng:
      status = SaveImageFile_PNG(finalName.c_str(), image);
      break;
    default:
      status = SaveImageFile_TIFF(finalName.c_str(), image);
      break;
  }
  std::memcpy(fileName, finalName.c_str(), (finalName.size() + 1) * sizeof(char16_t));
  return status;
}

int ImgfileIO::SaveImageFile_Engine(char16_t* fileName, KoImage* image, size_t capacity) {
  const std::u16string finalName = FinalSaveName(fileName, image, true);
  const int format = FormatOfExtension(FileExtension(finalName));
  // The same message as SaveImageFile's, but the engine's save fails with one status only.
  if (!AcceptSaveName(*this, finalName, capacity)) return kImgEngineCodecFailed;

  uint8_t* encoded = nullptr;
  uint32_t encodedSize = 0;
  const int result = EngineEncodeImage(image, &encoded, &encodedSize, format);
  CHeapPtr<uint8_t> bytes(encoded);
  if (result != 0) {
    // The encoder's own text says why (a kind of picture the format cannot hold, a profile it cannot embed).
    return Report<ImgMsg::kSaveEngineFailed>(result, Utf16ToUtf8(finalName).c_str(), EngineCodecText().c_str());
  }
  // A JPEG from a JPEG carries its source's markers, as one the JPEG writer saves does.
  const uint8_t* output = bytes.get();
  size_t outputSize = encodedSize;
  std::vector<uint8_t> spliced;
  if (format == KO_FormatJpeg && image->info.FileFormat == KO_FormatJpeg &&
      SpliceSavedMarkers(bytes.get(), encodedSize, image, &spliced)) {
    output = spliced.data();
    outputSize = spliced.size();
  }

  // Written under a temporary name and renamed over the destination only when complete, so that a
  // failed save never leaves a partial file or damages the file it would replace. A failure names the
  // file and the system's reason (a folder that does not exist, no permission, a full disk).
  AtomicFile file;
  const bool written = file.Create(finalName.c_str()) &&
                       (outputSize == 0 || std::fwrite(output, 1, outputSize, file.Stream()) == outputSize) &&
                       file.Commit();
  if (!written) {
    const int error = errno;  // the destructor removes the temporary file
    return Report<ImgMsg::kSaveEngineFile>(Utf16ToUtf8(finalName).c_str(), std::strerror(error));
  }
  std::memcpy(fileName, finalName.c_str(), (finalName.size() + 1) * sizeof(char16_t));
  return result;
}
