#pragma once
// The small platform layer: what a Windows C runtime gave the program (a wide entry point, files
// opened by UTF-16 name, file status, environment, _wtoi/_wtof, UTF-16 text files), in one place.
// File names are UTF-16 inside the program and bytes (normally UTF-8) on disk; these conversions pair
// surrogates properly, unlike the lenient converters of common/text_conv.h, and carry every byte
// string through the wide text and back unchanged, so that any existing file can be named.

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// Decodes a UTF-8 byte string (an argument, a name from the file system) into UTF-16, with surrogate
// pairs above U+FFFF. A byte that is not part of a valid UTF-8 sequence (a Latin-1 name, say; an
// overlong form is invalid) becomes the lone low surrogate U+DC00 + byte, one of U+DC80 to U+DCFF. The
// three-byte form of a lone surrogate stands for that surrogate unless it would not write back as
// the same bytes (one of U+DC80 to U+DCFF, or a high surrogate followed by a low one): then its bytes
// are escaped one by one.
std::u16string Utf8ToUtf16(std::string_view utf8);
// Encodes UTF-16 as UTF-8, joining surrogate pairs; a lone U+DC80 to U+DCFF is written back as the
// byte it stands for, any other lone surrogate is encoded on its own (3 bytes). So
// Utf16ToUtf8(Utf8ToUtf16(bytes)) == bytes for every byte string.
std::string Utf16ToUtf8(std::u16string_view utf16);
std::string Utf16ToUtf8(const char16_t* utf16);

// Lets the C heap keep the large blocks of one image for the next instead of mapping fresh pages for
// every buffer of every image: a batch of large photos otherwise spends a third of its time in page
// faults. Memory freed at the top of the heap beyond a gigabyte still goes back to the system.
void KeepLargeBlocksForReuse();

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
// _wtof takes decimal digits, one '.' and an exponent only (no "inf", "nan" or hexadecimal); a
// number beyond the double range gives an infinity.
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
  // Flush and Close return false when anything written since Open was lost.
  bool Flush();
  bool Close();
  // The system's error number (errno) of the first write, flush or close since Open that failed;
  // 0 while every one succeeded. It stays readable after Close.
  int WriteError() const { return error_; }

 private:
  void NoteFailure();
  FILE* file_ = nullptr;
  int error_ = 0;
};

// Ignores SIGXFSZ, so that a write past the file-size limit fails like any other write error, and
// makes SIGINT, SIGTERM and SIGHUP remove the temporary files of the AtomicFile saves in progress
// before they end the process as they would have. Signals the process was started to ignore stay
// ignored. Called once at start-up.
void EndSavesCleanlyOnSignals();

// Writes a file under a temporary name ".<name>.<hex>.tmp" in the destination's folder and renames it
// over the destination only on Commit, so that a failed write never truncates or replaces an existing
// file. A symbolic link at the destination stays: the file at the end of its chain of links is
// replaced, in that file's own folder (a dangling link gets its target created). A hard-linked file is
// replaced by a new file under this one name; its other names keep the old contents.
// An existing destination is replaced only when it is a regular file that the process may write
// (checked with its effective ids) and that has a write permission bit at all (a file nobody may
// write is kept, from root too); the new file keeps its permission bits, and its owner and group as
// far as the process may set them (root keeps both).
class AtomicFile {
 public:
  AtomicFile() = default;
  ~AtomicFile();  // discards an uncommitted temporary file
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;

  // Creates the temporary file for `destinationUtf8`; false (errno telling why) when the destination
  // may not be replaced or the temporary file cannot be created.
  bool Create(const std::string& destinationUtf8);
  bool Create(const char16_t* destination) { return Create(Utf16ToUtf8(destination)); }
  // The open stream of the temporary file (null after CloseStream or before Create). A library that
  // writes to a descriptor gets a dup() of its fileno, opened for reading and writing.
  FILE* Stream() const { return file_; }
  // Flushes and closes the stream; false when anything written was lost.
  bool CloseStream();
  // Closes the stream if still open, and renames the temporary file over the destination; on any
  // failure the temporary file is removed and false returned (errno telling why).
  bool Commit();
  // Removes the temporary file.
  void Discard();

 private:
  FILE* file_ = nullptr;
  bool streamFailed_ = false;
  std::string tempPath_;
  std::string destination_;  // with its symbolic links followed
  int pendingSlot_ = -1;     // where the signal handler finds the temporary file
};
