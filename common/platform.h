#pragma once
// The small platform layer: what a Windows C runtime gave the program (a wide entry point, files
// opened by UTF-16 name, file status, environment, _wtoi/_wtof, UTF-16 text files), in one place.
// File names are UTF-16 inside the program and UTF-8 on disk; these conversions pair surrogates
// properly, unlike the lenient converters of common/text_conv.h.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Decodes a UTF-8 byte string (an argument, a name from the file system) into UTF-16, with surrogate
// pairs above U+FFFF; an invalid byte becomes U+FFFD.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Encodes UTF-16 as UTF-8, joining surrogate pairs; a lone surrogate is encoded on its own (3 bytes),
// so that every name round-trips.
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Utf16ToUtf8(const char16_t* utf16);

// Calls a wide entry point with the process arguments decoded from UTF-8.
int RunWideMain(int argc, char** argv, int (*wideMain)(int, char16_t**));

// Length of a NUL-terminated wide text.
size_t WideLength(const char16_t* text);
// Copies a NUL-terminated wide text into a buffer of `capacity` units; false (and dst emptied) when
// it does not fit with its terminator.
bool WideCopy(char16_t* dst, size_t capacity, const char16_t* src);

// fopen by UTF-16 name. The mode is a C mode; a 't' (text) is accepted and ignored.
FILE* WideFopen(const char16_t* name, const char* mode);

struct FileStatus {
  int64_t size = 0;
  bool isDirectory = false;
  bool isRegular = false;
  uint64_t device = 0;  // with the inode: the file's identity, the same for every name (or link) of it
  uint64_t inode = 0;
};
// Status of a file by UTF-16 name; false when it cannot be queried (not found).
bool WideStat(const char16_t* name, FileStatus* status);

// Sets an environment variable of the process; false on failure.
bool WideSetEnv(const char16_t* name, const char16_t* value);

// The C runtime's _wtoi and _wtof: leading blanks, an optional sign, the leading number, 0 when there
// is none; '.' is the decimal point whatever the process locale. _wtoi saturates at INT_MIN/INT_MAX.
int32_t WideToInt(const char16_t* text);
double WideToDouble(const char16_t* text);

// printf-style formatting into a wide buffer of `capacity` units, never past it (cut at capacity - 1,
// without splitting a surrogate pair). The format and its %s arguments are UTF-8: convert wide
// arguments with Utf16ToUtf8 first.
void FormatWide(char16_t* dst, size_t capacity, const char* format, ...) __attribute__((format(printf, 3, 4)));
void FormatWideV(char16_t* dst, size_t capacity, const char* format, va_list args);

// A UTF-16LE text file (the result log and tables). A file that is created or empty when opened gets
// a byte-order mark; appending to a non-empty file adds none.
class Utf16TextFile {
 public:
  Utf16TextFile() = default;
  ~Utf16TextFile();
  Utf16TextFile(const Utf16TextFile&) = delete;
  Utf16TextFile& operator=(const Utf16TextFile&) = delete;

  // Creates (or empties) the file, or opens it for appending.
  bool Open(const char16_t* name, bool append);
  bool IsOpen() const { return file_ != nullptr; }
  void Write(std::u16string_view text);
  // Convenience for ASCII and UTF-8 texts.
  void WriteUtf8(std::string_view text);
  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  bool Flush();
  bool Close();

 private:
  FILE* file_ = nullptr;
};

// Writes a file under a temporary name in the destination's folder and renames it over the
// destination only on Commit, so that a failed write never truncates or replaces an existing file.
// A replaced file keeps its permission bits.
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // discards an uncommitted temporary file
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `destinationUtf8`; false when it cannot be created.
  bool Create(const std::string& destinationUtf8);
  bool Create(const char16_t* destination) { return Create(Utf16ToUtf8(destination)); }
  // The open stream of the temporary file (null after CloseStream or before Create).
  FILE* Stream() const { return file_; }
  // The temporary file's name, for libraries that open files by name (close the stream first).
  const std::string& TempPath() const { return tempPath_; }
  // Flushes and closes the stream; false when anything written was lost.
  bool CloseStream();
  // Closes the stream if still open, and renames the temporary file over the destination; on any
  // failure the temporary file is removed and false returned.
  bool Commit();
  // Removes the temporary file.
  void Discard();

 private:
  FILE* file_ = nullptr;
  bool streamFailed_ = false;
  std::string tempPath_;
  std::string destination_;
};
