#include "params/ini_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "common/platform.h"

namespace {

const std::u16string kLineBlanks = u" \t\n\r";

// Closes a file descriptor when it goes out of scope.
struct Descriptor {
  int fd;
  ~Descriptor() { ::close(fd); }
};

// Reads a whole regular file of at most kMaxIniFileBytes. The name is looked at before it is opened,
// since opening a device or a pipe can block or have effects of its own; what was opened is checked
// again, as the name may have changed hands in between.
IniLoadResult ReadWholeFile(const std::u16string& fileName, std::string* bytes) {
  const std::string path = Utf16ToUtf8(fileName);
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return IniLoadResult::NotRegularFile;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return IniLoadResult::CannotOpen;
  const Descriptor owner{fd};
  if (::fstat(fd, &st) != 0) return IniLoadResult::CannotOpen;
  if (!S_ISREG(st.st_mode)) return IniLoadResult::NotRegularFile;
  if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > kMaxIniFileBytes) return IniLoadResult::TooLarge;
  std::string data;
  data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      return IniLoadResult::CannotOpen;
    }
    // The file may grow while it is read.
    if (data.size() + static_cast<size_t>(n) > kMaxIniFileBytes) return IniLoadResult::TooLarge;
    data.append(buffer, static_cast<size_t>(n));
  }
  *bytes = std::move(data);
  return IniLoadResult::Loaded;
}

// True when `bytes` is well-formed UTF-8. Encoded surrogate halves (three bytes each) are accepted,
// so that a lone surrogate that the writer encoded on its own reads back unchanged.
bool IsUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    const unsigned b = p[i];
    if (b < 0x80) {
      ++i;
      continue;
    }
    size_t extra;
    uint32_t cp;
    uint32_t min;
    if (b >= 0xC2 && b <= 0xDF) {
      extra = 1, cp = b & 0x1F, min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      extra = 2, cp = b & 0x0F, min = 0x800;
    } else if (b >= 0xF0 && b <= 0xF4) {
      extra = 3, cp = b & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (n - i <= extra) return false;
    for (size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF) return false;
    i += extra + 1;
  }
  return true;
}

// One line's bytes as text: UTF-8 when they are valid UTF-8, else one byte per character.
std::u16string DecodeLine(std::string_view bytes) {
  if (IsUtf8(bytes)) return Utf8ToUtf16(bytes);
  std::u16string text(bytes.size(), u'\0');
  for (size_t i = 0; i < bytes.size(); ++i) text[i] = static_cast<unsigned char>(bytes[i]);
  return text;
}

// UTF-8 of `text` with every LF written as CR LF.
void AppendWithCrLf(std::string& out, std::u16string_view text) {
  for (char c : Utf16ToUtf8(text)) {
    if (c == '\n') out.push_back('\r');
    out.push_back(c);
  }
}

// The index of the entry that holds the key in the section (content.size() when none): the first
// active one, else the first commented-out one.
size_t FindKeyIndex(const IniContent& content, const std::u16string& key, const std::u16string& section) {
  const MatchSectionKey match{section, key};
  size_t firstMatch = content.size();
  for (size_t i = 0; i < content.size(); ++i) {
    if (!match(content[i])) continue;
    if (content[i].IsActive()) return i;
    if (firstMatch == content.size()) firstMatch = i;
  }
  return firstMatch;
}

}  // namespace

void Trim(std::u16string& s, const std::u16string& chars, int32_t mode) {
  const size_t first = s.find_first_not_of(chars);
  if (first == std::u16string::npos) {
    s.clear();
    return;
  }
  const bool stripStart = mode < 2;
  const bool stripEnd = mode != 1;
  if (stripEnd) s.erase(s.find_last_not_of(chars) + 1);
  if (stripStart) s.erase(0, first);
}

IniContent CIniFile::Parse(const std::string& rawBytes) {
  // A UTF-8 byte-order mark says nothing the decoding below does not find out itself.
  std::string_view bytes(rawBytes);
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);

  IniContent content;
  std::u16string pendingComments;
  std::u16string currentSection;
  size_t start = 0;
  while (start < bytes.size()) {
    // An LF byte never occurs inside a UTF-8 sequence, so the bytes split into lines before decoding.
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();  // a last line without a line end counts too
    std::u16string line = DecodeLine(bytes.substr(start, end - start));
    start = end + 1;

    Trim(line, kLineBlanks, 0);
    if (line.empty()) continue;

    IniEntry entry;
    entry.commentMark = ' ';
    if (line[0] == u'#' || line[0] == u';') {
      std::u16string rest = line.substr(1);
      Trim(rest, kLineBlanks, 0);
      // Only a commented-out header or key line is an entry; any other such line is a comment.
      if (rest.empty() || (rest[0] != u'[' && rest.find(u'=') == std::u16string::npos)) {
        pendingComments += line;
        pendingComments += u'\n';
        continue;
      }
      entry.commentMark = static_cast<char>(line[0]);
      line = std::move(rest);
    }

    if (line[0] == u'[') {
      // A header: the name runs up to the first ']' (to the end of the line when there is none).
      line.erase(0, 1);
      const size_t close = line.find(u']');
      if (close != std::u16string::npos) line.erase(close);
      entry.comments = std::move(pendingComments);
      pendingComments.clear();
      entry.section = line;
      currentSection = line;
    } else if (const size_t eq = line.find(u'='); eq != std::u16string::npos) {
      entry.comments = std::move(pendingComments);
      pendingComments.clear();
      entry.section = currentSection;
      entry.key = line.substr(0, eq);
      entry.value = line.substr(eq + 1);
    }
    // A line that is neither stays an entry without section and key, unless comments wait for an
    // entry: then it is dropped and they wait for the next one.
    if (pendingComments.empty()) content.push_back(std::move(entry));
  }
  return content;
}

std::string CIniFile::Serialize(const IniContent& content) {
  std::string out;
  for (const IniEntry& entry : content) {
    AppendWithCrLf(out, entry.comments);
    out.push_back(entry.commentMark);
    if (entry.IsHeader()) {
      AppendWithCrLf(out, u"[" + entry.section + u"]");
    } else {
      AppendWithCrLf(out, entry.key + u"=" + entry.value);
    }
    out += "\r\n";
  }
  return out;
}

bool CIniFile::Load(const std::u16string& fileName, IniContent& content) {
  return LoadChecked(fileName, content) == IniLoadResult::Loaded;
}

IniLoadResult CIniFile::LoadChecked(const std::u16string& fileName, IniContent& content) {
  std::string bytes;
  const IniLoadResult result = ReadWholeFile(fileName, &bytes);
  if (result == IniLoadResult::Loaded) content = Parse(bytes);
  return result;
}

bool CIniFile::Save(const std::u16string& fileName, const IniContent& content) {
  const std::string bytes = Serialize(content);
  // AtomicFile keeps a symbolic link at the name and never replaces a file that may not be written.
  AtomicFile file;
  if (!file.Create(Utf16ToUtf8(fileName))) return false;
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.Stream()) != bytes.size()) return false;
  return file.Commit();
}

bool CIniFile::Create(const std::u16string& fileName) { return Save(fileName, IniContent()); }

const IniEntry* CIniFile::FindInContent(const IniContent& content, const std::u16string& key,
                                        const std::u16string& section) {
  const size_t index = FindKeyIndex(content, key, section);
  return index < content.size() ? &content[index] : nullptr;
}

IniContent CIniFile::FindEntry(const std::u16string& key, const std::u16string& section,
                               const std::u16string& fileName) {
  IniContent content;
  if (!Load(fileName, content)) return {};
  const IniEntry* found = FindInContent(content, key, section);
  if (!found) return {};
  return IniContent{*found};
}

std::u16string CIniFile::GetValue(const std::u16string& key, const std::u16string& section,
                                  const std::u16string& fileName) {
  IniContent content;
  if (!Load(fileName, content)) return {};
  const IniEntry* found = FindInContent(content, key, section);
  return found ? found->value : std::u16string();
}

bool CIniFile::KeyExists(const std::u16string& key, const std::u16string& section, const std::u16string& fileName) {
  IniContent content;
  return Load(fileName, content) && FindInContent(content, key, section) != nullptr;
}

bool CIniFile::SectionExists(const std::u16string& section, const std::u16string& fileName) {
  IniContent content;
  return Load(fileName, content) &&
         std::find_if(content.begin(), content.end(), MatchSection{section}) != content.end();
}

void CIniFile::SetValueInContent(IniContent& content, const std::u16string& key, const std::u16string& value,
                                 const std::u16string& section) {
  const auto sectionEntry = std::find_if(content.begin(), content.end(), MatchSection{section});
  if (sectionEntry == content.end()) {
    content.push_back(IniEntry{u"", ' ', section, u"", u""});
    content.push_back(IniEntry{u"", ' ', section, key, value});
    return;
  }
  if (const size_t index = FindKeyIndex(content, key, section); index < content.size()) {
    content[index].value = value;
    return;
  }
  content.insert(sectionEntry + 1, IniEntry{u"", ' ', section, key, value});
}

bool CIniFile::SetValue(const std::u16string& key, const std::u16string& value, const std::u16string& section,
                        const std::u16string& fileName) {
  // All decisions are taken on the one list read here, so a change made by another process between
  // a read and the write cannot make the update use an entry that the list does not hold.
  IniContent content;
  if (!Load(fileName, content)) return false;
  SetValueInContent(content, key, value, section);
  return Save(fileName, content);
}
