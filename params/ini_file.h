#pragma once
// The parameter file as a list of entries: section headers and key lines, active or commented out,
// each with the comment lines that stood before it. CIniFile reads and writes whole files and finds
// or changes single keys; nothing is cached between two calls, so every call sees the file as it is.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// A parameter file is a few kilobytes; anything larger than this is refused unread.
constexpr size_t kMaxIniFileBytes = size_t{1} << 20;

// How an attempt to read a file into entries ended.
enum class IniLoadResult : int {
  Loaded,          // read whole
  CannotOpen,      // missing, a dangling or looping link, no permission, or a read error
  NotRegularFile,  // a folder, device, pipe or socket stands under the name
  TooLarge,        // a regular file of more than kMaxIniFileBytes
};

// One header or key line of a parameter file, with the comment lines in front of it.
struct IniEntry {
  std::u16string comments;  // each comment line (trimmed) followed by one LF; empty when none
  char commentMark = ' ';   // ' ' for an active entry, '#' or ';' for a commented-out one
  std::u16string section;   // a header's name, or the section in force at a key line
  std::u16string key;       // empty for a header entry
  std::u16string value;     // empty for a header entry

  bool IsHeader() const { return key.empty(); }
  bool IsActive() const { return commentMark == ' '; }
};

using IniContent = std::vector<IniEntry>;

// Strips the characters of `chars` from the ends of `s`: mode 0 (and below) both ends, 1 the start
// only, 2 (and above) the end only. A text made only of such characters becomes empty in every mode.
void Trim(std::u16string& s, const std::u16string& chars, int32_t mode);

// First-match predicates of the look-ups.
struct MatchSection {
  std::u16string section;
  bool operator()(const IniEntry& entry) const { return entry.section == section; }
};

struct MatchSectionKey {
  std::u16string section;
  std::u16string key;
  bool operator()(const IniEntry& entry) const { return entry.section == section && entry.key == key; }
};

class CIniFile {
 public:
  CIniFile() = default;
  virtual ~CIniFile() = default;

  // Reads the whole file into `content`. False (content untouched) when the file cannot be opened or
  // read, is not a regular file (a folder, a device, a pipe) or holds more than kMaxIniFileBytes.
  static bool Load(const std::u16string& fileName, IniContent& content);
  // Load, telling why a file was not read. Nothing under the name is opened unless it is a regular
  // file, so a pipe or a device never blocks or is read.
  static IniLoadResult LoadChecked(const std::u16string& fileName, IniContent& content);
  // Writes `content` as UTF-8 with CR LF line ends. The file is replaced at once (temporary file and
  // rename); false, with the old file left as it was, when it cannot be written completely or is not
  // writable.
  static bool Save(const std::u16string& fileName, const IniContent& content);

  // Creates or empties the file.
  static bool Create(const std::u16string& fileName);
  // A copy of the entry that holds the key in the section, or an empty list.
  static IniContent FindEntry(const std::u16string& key, const std::u16string& section, const std::u16string& fileName);
  // The key's value, or an empty text when the file, the section or the key is missing.
  static std::u16string GetValue(const std::u16string& key, const std::u16string& section,
                                 const std::u16string& fileName);
  static bool KeyExists(const std::u16string& key, const std::u16string& section, const std::u16string& fileName);
  static bool SectionExists(const std::u16string& section, const std::u16string& fileName);
  // Stores the value in the file: replaces an existing key's value in place, inserts a new key right
  // after its section's header, or appends a new section with the key. False, without writing, when
  // the file cannot be read (a missing file is not created).
  static bool SetValue(const std::u16string& key, const std::u16string& value, const std::u16string& section,
                       const std::u16string& fileName);

  // The same look-up and placement on a list in memory.
  static const IniEntry* FindInContent(const IniContent& content, const std::u16string& key,
                                       const std::u16string& section);
  static void SetValueInContent(IniContent& content, const std::u16string& key, const std::u16string& value,
                                const std::u16string& section);

  // Parses the bytes of a file into entries. Each line is decoded on its own: as UTF-8 when it is
  // valid UTF-8, else one byte per character (ISO 8859-1), so one stray 8-bit byte changes only the
  // line that holds it.
  static IniContent Parse(const std::string& bytes);
  // The bytes that Save writes for `content`.
  static std::string Serialize(const IniContent& content);
};
