#include "common/platform.h"

#include <fcntl.h>
#include <limits.h>
#include <locale.h>
#include <malloc.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <random>
#include <vector>

namespace {

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp <= 0x7F) {
    out.push_back(static_cast<char>(cp));
  } else if (cp <= 0x7FF) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp <= 0xFFFF) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// The C locale, for number parsing that must not depend on the process locale.
locale_t CLocale() {
  static locale_t locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(0));
  return locale;
}

// A byte that is not part of valid UTF-8 is held as the lone low surrogate U+DC00 + byte (U+DC80 to
// U+DCFF) and written back as that byte.
constexpr uint32_t kByteEscapeBase = 0xDC00;

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

namespace {

struct Decoded {
  uint32_t value = 0;
  size_t length = 0;  // 0: no valid sequence starts here
};

// The UTF-8 sequence at p[i] in its shortest form, up to U+10FFFF. A surrogate's three-byte form is
// taken here; the caller decides whether it can stand.
Decoded DecodeSequence(const unsigned char* p, size_t n, size_t i) {
  const unsigned b = p[i];
  if (b < 0x80) return {b, 1};
  size_t extra = 0;
  uint32_t value = 0;
  uint32_t min = 0;
  if ((b & 0xE0) == 0xC0) {
    extra = 1, value = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    extra = 2, value = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    extra = 3, value = b & 0x07, min = 0x10000;
  } else {
    return {};
  }
  if (n - i <= extra) return {};
  for (size_t k = 1; k <= extra; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return {};
    value = (value << 6) | (p[i + k] & 0x3F);
  }
  if (value < min || value > 0x10FFFF) return {};
  return {value, extra + 1};
}

bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const Decoded d = DecodeSequence(p, n, i);
    bool valid = d.length > 0;
    // An encoded surrogate stands for itself only where writing it back gives the same bytes: not
    // one of the byte escapes, and not a high surrogate that the next unit would pair with.
    if (valid && d.value >= kByteEscapeBase + 0x80 && d.value <= kByteEscapeBase + 0xFF) valid = false;
    if (valid && d.value >= 0xD800 && d.value <= 0xDBFF && i + d.length < n) {
      const Decoded next = DecodeSequence(p, n, i + d.length);
      valid = next.length > 0 && !IsSurrogate(next.value);
    }
    if (!valid) {
      out.push_back(static_cast<char16_t>(kByteEscapeBase + p[i]));
      ++i;
    } else if (d.value >= 0x10000) {
      const uint32_t v = d.value - 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (v >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (v & 0x3FF)));
      i += d.length;
    } else {
      out.push_back(static_cast<char16_t>(d.value));
      i += d.length;
    }
  }
  return out;
}

std::string Utf16ToUtf8(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  for (size_t i = 0; i < utf16.size(); ++i) {
    uint32_t u = utf16[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < utf16.size() && utf16[i + 1] >= 0xDC00 && utf16[i + 1] <= 0xDFFF) {
      u = 0x10000 + ((u - 0xD800) << 10) + (utf16[i + 1] - 0xDC00);
      ++i;
    } else if (u >= kByteEscapeBase + 0x80 && u <= kByteEscapeBase + 0xFF) {
      out.push_back(static_cast<char>(u - kByteEscapeBase));  // a byte that was no UTF-8
      continue;
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* utf16) {
  return utf16 ? Utf16ToUtf8(std::u16string_view(utf16)) : std::string();
}

void KeepLargeBlocksForReuse() {
  // The largest threshold the allocator accepts; setting it also stops the allocator from moving it.
  constexpr int kMmapThreshold = 32 << 20;
  constexpr int kHeapKeptBytes = 1 << 30;
  mallopt(M_MMAP_THRESHOLD, kMmapThreshold);
  mallopt(M_TRIM_THRESHOLD, kHeapKeptBytes);
}

int RunWideMain(int argc, char** argv, int (*wideMain)(int, char16_t**)) {
  std::vector<std::u16string> args;
  args.reserve(argc);
  for (int i = 0; i < argc; ++i) args.push_back(Utf8ToUtf16(argv[i]));
  std::vector<char16_t*> pointers;
  for (auto& a : args) pointers.push_back(a.data());
  pointers.push_back(nullptr);
  return wideMain(argc, pointers.data());
}

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

bool WideCopy(char16_t* dst, size_t capacity, const char16_t* src) {
  const size_t n = WideLength(src);
  if (n + 1 > capacity) {
    if (capacity > 0) dst[0] = 0;
    return false;
  }
  std::memcpy(dst, src, (n + 1) * sizeof(char16_t));
  return true;
}

FILE* WideFopen(const char16_t* name, const char* mode) {
  std::string m;
  for (const char* c = mode; *c; ++c)
    if (*c != 't') m.push_back(*c);
  return std::fopen(Utf16ToUtf8(name).c_str(), m.c_str());
}

bool WideStat(const char16_t* name, FileStatus* status) {
  struct stat st {};
  if (::stat(Utf16ToUtf8(name).c_str(), &st) != 0) return false;
  status->size = st.st_size;
  status->isDirectory = S_ISDIR(st.st_mode);
  status->isRegular = S_ISREG(st.st_mode);
  status->device = static_cast<uint64_t>(st.st_dev);
  status->inode = static_cast<uint64_t>(st.st_ino);
  return true;
}

bool WideSetEnv(const char16_t* name, const char16_t* value) {
  return ::setenv(Utf16ToUtf8(name).c_str(), Utf16ToUtf8(value).c_str(), 1) == 0;
}

int32_t WideToInt(const char16_t* text) {
  const char16_t* p = text;
  while (IsBlank(*p)) ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = (*p++ == u'-');
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    value = value * 10 + (*p - u'0');
    if (value > static_cast<int64_t>(INT_MAX) + 1) value = static_cast<int64_t>(INT_MAX) + 1;  // saturate
  }
  if (negative) value = -value;
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int32_t>(value);
}

double WideToDouble(const char16_t* text) {
  // The longest start of the text of the form: blanks, a sign, decimal digits with at most one '.'
  // (at least one digit), an exponent 'e' or 'E' with a sign and at least one digit. strtod alone
  // would also take "inf", "nan" and hexadecimal numbers.
  auto isDigit = [](char16_t c) { return c >= u'0' && c <= u'9'; };
  const char16_t* p = text;
  while (IsBlank(*p)) ++p;
  std::string number;
  if (*p == u'+' || *p == u'-') number.push_back(static_cast<char>(*p++));
  size_t digits = 0;
  for (; isDigit(*p); ++p, ++digits) number.push_back(static_cast<char>(*p));
  if (*p == u'.') {
    number.push_back('.');
    for (++p; isDigit(*p); ++p, ++digits) number.push_back(static_cast<char>(*p));
  }
  if (digits == 0) return 0.0;
  if (*p == u'e' || *p == u'E') {
    const char16_t* q = p + 1;
    if (*q == u'+' || *q == u'-') ++q;
    if (isDigit(*q)) {
      for (; p != q; ++p) number.push_back(static_cast<char>(*p));
      for (; isDigit(*p); ++p) number.push_back(static_cast<char>(*p));
    }
  }
  return strtod_l(number.c_str(), nullptr, CLocale());
}

void FormatWideV(char16_t* dst, size_t capacity, const char* format, va_list args) {
  if (capacity == 0) return;
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text(needed > 0 ? static_cast<size_t>(needed) : 0, '\0');
  if (needed > 0) std::vsnprintf(text.data(), text.size() + 1, format, args);
  const std::u16string wide = Utf8ToUtf16(text);
  size_t n = wide.size() < capacity - 1 ? wide.size() : capacity - 1;
  if (n > 0 && n < wide.size() && wide[n - 1] >= 0xD800 && wide[n - 1] <= 0xDBFF) --n;  // no half pair
  std::memcpy(dst, wide.data(), n * sizeof(char16_t));
  dst[n] = 0;
}

void FormatWide(char16_t* dst, size_t capacity, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatWideV(dst, capacity, format, args);
  va_end(args);
}

Utf16TextFile::~Utf16TextFile() { Close(); }

bool Utf16TextFile::Open(const char16_t* name, bool append) {
  Close();
  error_ = 0;
  file_ = WideFopen(name, append ? "ab" : "wb");
  if (!file_) return false;
  std::fseek(file_, 0, SEEK_END);
  if (std::ftell(file_) == 0 && std::fwrite("\xFF\xFE", 1, 2, file_) != 2) NoteFailure();
  return true;
}

void Utf16TextFile::NoteFailure() {
  // A stream error without an errno (it cannot happen with glibc, but the C library does not promise
  // one) still counts as a failure.
  if (error_ == 0) error_ = errno != 0 ? errno : EIO;
}

void Utf16TextFile::Write(std::u16string_view text) {
  if (!file_) return;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) NoteFailure();
}

void Utf16TextFile::WriteUtf8(std::string_view text) { Write(Utf8ToUtf16(text)); }

void Utf16TextFile::Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (needed > 0) {
    std::string text(static_cast<size_t>(needed), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    WriteUtf8(text);
  }
  va_end(args);
}

bool Utf16TextFile::Flush() {
  if (!file_) return false;
  errno = 0;
  if (std::fflush(file_) != 0 || std::ferror(file_)) NoteFailure();
  return error_ == 0;
}

bool Utf16TextFile::Close() {
  if (!file_) return error_ == 0;
  errno = 0;
  const bool streamFailed = std::ferror(file_) != 0;
  if (std::fclose(file_) != 0 || streamFailed) NoteFailure();
  file_ = nullptr;
  return error_ == 0;
}

// --- saves that replace a file in one step ---

namespace {

// The temporary files of the saves in progress, for the signal handler. A slot is claimed (kCreating)
// before its file is created, with the ending signals blocked in the creating thread, and armed
// (kArmed) once the file exists and its name is in the slot. The handler may run on any other thread
// (the engine's workers): it waits out a slot being created and removes the file of every armed one.
constexpr int kFree = 0;
constexpr int kCreating = 1;
constexpr int kArmed = 2;

struct PendingTempFile {
  std::atomic<int> state{kFree};
  char path[PATH_MAX];
};
PendingTempFile pendingTempFiles[4];
std::atomic<int> endingBySignal{0};  // once set, no new temporary file is created
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads these");

// Claims a free slot; -1 when none is free (the save works, only a signal would leave its file).
int ClaimPendingSlot() {
  for (int i = 0; i < static_cast<int>(std::size(pendingTempFiles)); ++i) {
    int expected = kFree;
    if (pendingTempFiles[i].state.compare_exchange_strong(expected, kCreating)) return i;
  }
  return -1;
}

void ArmPendingSlot(int slot, const std::string& path) {
  if (slot < 0) return;
  if (path.size() >= PATH_MAX) {
    pendingTempFiles[slot].state.store(kFree);
    return;
  }
  std::memcpy(pendingTempFiles[slot].path, path.c_str(), path.size() + 1);
  pendingTempFiles[slot].state.store(kArmed);
}

void ReleasePendingSlot(int slot) {
  if (slot >= 0) pendingTempFiles[slot].state.store(kFree);
}

// Removes the temporary files of the saves in progress, then ends the process as the signal would
// have: its default action is restored and the signal raised again, to be delivered on return.
extern "C" void RemoveTempFilesAndEnd(int signalNumber) {
  const int savedErrno = errno;
  endingBySignal.store(1);
  for (auto& pending : pendingTempFiles) {
    // A slot being created belongs to a thread that blocks this signal: it finishes shortly.
    while (pending.state.load() == kCreating) ::sched_yield();
    if (pending.state.load() == kArmed) ::unlink(pending.path);
  }
  struct sigaction defaultAction {};
  defaultAction.sa_handler = SIG_DFL;
  ::sigemptyset(&defaultAction.sa_mask);
  ::sigaction(signalNumber, &defaultAction, nullptr);
  ::raise(signalNumber);
  errno = savedErrno;
}

// The file a save to `path` really replaces: the end of a chain of symbolic links (a link's relative
// target counts from the link's folder), so that the links stay as they are; the path itself when it
// is no link or names nothing. False (errno ELOOP) for a chain that does not end.
bool FollowLinks(std::string* path) {
  for (int hop = 0; hop < 40; ++hop) {
    struct stat st {};
    if (::lstat(path->c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return true;
    std::string target(static_cast<size_t>(st.st_size > 0 ? st.st_size : PATH_MAX) + 1, '\0');
    const ssize_t n = ::readlink(path->c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return false;  // changed meanwhile
    target.resize(static_cast<size_t>(n));
    const size_t slash = path->find_last_of('/');
    if (target.empty() || target[0] == '/' || slash == std::string::npos)
      *path = target;
    else
      *path = path->substr(0, slash + 1) + target;
  }
  errno = ELOOP;
  return false;
}

// Gives a new file the owner, group and permission bits of the file it replaces, as far as the
// process may: root keeps both ids; another user keeps the group when it belongs to it. The set-user
// and set-group bits are kept only together with the ids they belong to.
void TakeOwnershipAndMode(int fd, const struct stat& replaced) {
  bool idsKept = ::fchown(fd, geteuid() == 0 ? replaced.st_uid : static_cast<uid_t>(-1), replaced.st_gid) == 0;
  if (idsKept && geteuid() != 0) idsKept = replaced.st_uid == geteuid();
  (void)::fchmod(fd, replaced.st_mode & (idsKept ? 07777 : 01777));
}

// Whether the existing `destination` may be replaced: only a regular file, and only one the user may
// write (the rename alone would need no more than a writable folder). A file without any write
// permission bit was made read-only on purpose: it is kept even from root, whom the access check lets
// write anything. Sets errno when not.
bool MayReplace(const std::string& destination, const struct stat& existing) {
  if (!S_ISREG(existing.st_mode)) {
    errno = S_ISDIR(existing.st_mode) ? EISDIR : EPERM;
    return false;
  }
  if ((existing.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
    errno = EACCES;
    return false;
  }
  return ::faccessat(AT_FDCWD, destination.c_str(), W_OK, AT_EACCESS) == 0;
}

// Creates the new file `path` and registers it for removal by the signal handler, in `*slot`; the
// ending signals wait in this thread until it is registered. Returns the descriptor, or -1 with errno
// set (EINTR when the run is already ending by a signal); `*slot` is set only on success.
int OpenRegistered(const std::string& path, mode_t mode, int* slot) {
  sigset_t ending, previous;
  ::sigemptyset(&ending);
  for (int s : {SIGINT, SIGTERM, SIGHUP}) ::sigaddset(&ending, s);
  ::pthread_sigmask(SIG_BLOCK, &ending, &previous);
  const int claimed = ClaimPendingSlot();
  int fd = -1;
  int openError = EINTR;
  if (endingBySignal.load() == 0) {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    openError = errno;
  }
  if (fd >= 0) {
    ArmPendingSlot(claimed, path);
    *slot = claimed;
  } else {
    ReleasePendingSlot(claimed);
  }
  ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = openError;
  return fd;
}

}  // namespace

void EndSavesCleanlyOnSignals() {
  // A write past the file-size limit fails with EFBIG instead of ending the process half-way.
  ::signal(SIGXFSZ, SIG_IGN);
  struct sigaction action {};
  action.sa_handler = RemoveTempFilesAndEnd;
  ::sigemptyset(&action.sa_mask);
  const int endingSignals[] = {SIGINT, SIGTERM, SIGHUP};
  for (int s : endingSignals) ::sigaddset(&action.sa_mask, s);
  for (int s : endingSignals) {
    struct sigaction current {};
    // A signal that the process was started to ignore (nohup, a background job) stays ignored.
    if (::sigaction(s, nullptr, &current) == 0 && current.sa_handler == SIG_IGN) continue;
    ::sigaction(s, &action, nullptr);
  }
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& destinationUtf8) {
  Discard();
  destination_ = destinationUtf8;
  if (!FollowLinks(&destination_)) return false;
  struct stat existing {};
  const bool replaces = ::stat(destination_.c_str(), &existing) == 0;
  if (replaces && !MayReplace(destination_, existing)) return false;
  const size_t slash = destination_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  std::random_device rng;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rng());
    // Keep the temporary name short enough for the file system even for a long destination name.
    std::string stem = "." + base.substr(0, base.size() > 200 ? 200 : base.size());
    tempPath_ = folder + stem + suffix;
    const int fd = OpenRegistered(tempPath_, replaces ? 0600 : 0666, &pendingSlot_);
    const int openError = errno;
    if (fd < 0) {
      if (openError == EEXIST) continue;
      tempPath_.clear();
      errno = openError;
      return false;
    }
    if (replaces) TakeOwnershipAndMode(fd, existing);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      const int fdopenError = errno;
      ::close(fd);
      Discard();
      errno = fdopenError;
      return false;
    }
    streamFailed_ = false;
    return true;
  }
  tempPath_.clear();
  errno = EEXIST;
  return false;
}

bool AtomicFile::CloseStream() {
  if (!file_) return !streamFailed_;
  bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
  if (ok && ::fsync(::fileno(file_)) != 0 && errno != EINVAL) ok = false;
  if (std::fclose(file_) != 0) ok = false;
  file_ = nullptr;
  if (!ok) streamFailed_ = true;
  return ok;
}

bool AtomicFile::Commit() {
  if (tempPath_.empty()) return false;
  if (!CloseStream()) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  if (::rename(tempPath_.c_str(), destination_.c_str()) != 0) {
    const int error = errno;
    Discard();
    errno = error;
    return false;
  }
  tempPath_.clear();
  ReleasePendingSlot(pendingSlot_);
  pendingSlot_ = -1;
  return true;
}

void AtomicFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tempPath_.empty()) {
    ::unlink(tempPath_.c_str());
    tempPath_.clear();
  }
  // Released only after the removal: a signal in between finds the file already gone.
  ReleasePendingSlot(pendingSlot_);
  pendingSlot_ = -1;
}
