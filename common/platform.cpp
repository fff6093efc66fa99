#include "common/platform.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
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

bool IsBlank(char16_t c) { return c == u' ' || (c >= u'\t' && c <= u'\r'); }

}  // namespace

std::u16string Utf8ToUtf16(std::string_view utf8) {
  std::u16string out;
  out.reserve(utf8.size());
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    int extra = 0;
    uint32_t cp = 0;
    uint32_t min = 0;
    if (b < 0x80) {
      out.push_back(static_cast<char16_t>(b));
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    bool valid = i + static_cast<size_t>(extra) < n;
    for (int k = 1; valid && k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) valid = false;
      else cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (!valid || cp < min || cp > 0x10FFFF) {
      out.push_back(0xFFFD);
      ++i;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += extra + 1;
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
    }
    AppendUtf8(out, u);
  }
  return out;
}

std::string Utf16ToUtf8(const char16_t* utf16) {
  return utf16 ? Utf16ToUtf8(std::u16string_view(utf16)) : std::string();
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
  // Only ASCII can be part of a number: take the text up to the first other unit.
  std::string narrow;
  for (const char16_t* p = text; *p != 0 && *p < 0x80; ++p) narrow.push_back(static_cast<char>(*p));
  return strtod_l(narrow.c_str(), nullptr, CLocale());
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
  file_ = WideFopen(name, append ? "ab" : "wb");
  if (!file_) return false;
  std::fseek(file_, 0, SEEK_END);
  if (std::ftell(file_) == 0) std::fwrite("\xFF\xFE", 1, 2, file_);
  return true;
}

void Utf16TextFile::Write(std::u16string_view text) {
  if (!file_) return;
  std::string bytes;
  bytes.reserve(text.size() * 2);
  for (char16_t c : text) {
    bytes.push_back(static_cast<char>(c & 0xFF));
    bytes.push_back(static_cast<char>(c >> 8));
  }
  std::fwrite(bytes.data(), 1, bytes.size(), file_);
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

bool Utf16TextFile::Flush() { return file_ && std::fflush(file_) == 0; }

bool Utf16TextFile::Close() {
  if (!file_) return true;
  const bool ok = std::fclose(file_) == 0;
  file_ = nullptr;
  return ok;
}

AtomicFile::~AtomicFile() { Discard(); }

bool AtomicFile::Create(const std::string& destinationUtf8) {
  Discard();
  destination_ = destinationUtf8;
  const size_t slash = destination_.find_last_of('/');
  const std::string folder = slash == std::string::npos ? std::string() : destination_.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? destination_ : destination_.substr(slash + 1);
  std::random_device rng;
  mode_t mode = 0666;
  struct stat existing {};
  const bool replaces = ::stat(destination_.c_str(), &existing) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, ".%08x.tmp", rng());
    // Keep the temporary name short enough for the file system even for a long destination name.
    std::string stem = "." + base.substr(0, base.size() > 200 ? 200 : base.size());
    tempPath_ = folder + stem + suffix;
    const int fd = ::open(tempPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      tempPath_.clear();
      return false;
    }
    if (replaces) (void)::fchmod(fd, existing.st_mode & 07777);
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      ::close(fd);
      ::unlink(tempPath_.c_str());
      tempPath_.clear();
      return false;
    }
    streamFailed_ = false;
    return true;
  }
  tempPath_.clear();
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
    Discard();
    return false;
  }
  if (::rename(tempPath_.c_str(), destination_.c_str()) != 0) {
    Discard();
    return false;
  }
  tempPath_.clear();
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
}
