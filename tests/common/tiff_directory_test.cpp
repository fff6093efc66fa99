/*
 * Checks that every read of a TIFF directory stays inside its block of bytes. A builder writes a
 * classic header and one directory in either byte order, then cuts the bytes to a chosen length.
 * For each length and stated entry count, a parameterised table says which of the count, the
 * entries and the link can be read. The reads follow one order: the header, then ReadDirectory,
 * then ReadEntry, HoldsEntries and ReadLink on the directory that ReadDirectory filled.
 */
#include "common/tiff_directory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// A nonzero link value, so a successful ReadLink can be told apart from one that leaves its output
// at 0.
constexpr uint32_t kLink = 0x01020304;

// A TIFF header with IFD0 at offset 8, and IFD0: `storedCount` SHORT entries (tag 0x100 + i, value
// i + 1) under the entry count `statedCount`, then the link kLink; the whole cut to `size` bytes.
std::vector<uint8_t> BlockWithDirectory(bool bigEndian, uint16_t statedCount, uint16_t storedCount, size_t size) {
  std::vector<uint8_t> bytes;
  const auto put = [&](uint32_t value, int width) {
    for (int i = 0; i < width; ++i) {
      // Big-endian puts the most significant byte first: 0x0102 is written as 01 02, and
      // little-endian as 02 01.
      const int shift = 8 * (bigEndian ? width - 1 - i : i);
      bytes.push_back(static_cast<uint8_t>(value >> shift));
    }
  };
  bytes.push_back(bigEndian ? 'M' : 'I');
  bytes.push_back(bigEndian ? 'M' : 'I');
  // 42 is the TIFF magic number, and 8 places the directory right after the 8-byte header.
  put(42, 2);
  put(8, 4);
  put(statedCount, 2);
  for (uint16_t i = 0; i < storedCount; ++i) {
    // Each entry is 12 bytes: tag, type 3, count 1, then the value in the first two bytes of the
    // four-byte field. Two entries end at 10 + 24 = 34, and the link ends at 38.
    put(0x100 + i, 2);
    put(3, 2);
    put(1, 4);
    put(i + 1u, 2);
    put(0, 2);
  }
  put(kLink, 4);
  // Cutting drops the tail: size 33 leaves entry 1 (bytes 22 to 33) one byte short, and size 10
  // keeps only the header and the count.
  bytes.resize(size);
  return bytes;
}

struct DirectoryCase {
  const char* name;
  bool bigEndian;
  uint16_t statedCount;
  uint16_t storedCount;
  size_t size;               // the block's bytes; a whole two-entry directory with its link takes 38
  bool countFits;            // ReadDirectory
  uint32_t entriesReadable;  // ReadEntry succeeds for the first this many, and fails for the next
  // What HoldsEntries returns, which is false whenever the stated count's entries run past the
  // block.
  bool holdsEntries;
  // Whether ReadLink succeeds and hands back kLink.
  bool linkFits;
};

class TiffDirectoryTest : public ::testing::TestWithParam<DirectoryCase> {};

TEST_P(TiffDirectoryTest, EveryReadStopsAtTheBlocksEnd) {
  const DirectoryCase& c = GetParam();
  const std::vector<uint8_t> bytes = BlockWithDirectory(c.bigEndian, c.statedCount, c.storedCount, c.size);
  TiffHeader header;
  ASSERT_TRUE(ReadTiffHeader(bytes.data(), bytes.size(), &header));
  EXPECT_EQ(header.bigEndian, c.bigEndian);
  EXPECT_TRUE(header.classic);
  EXPECT_EQ(header.firstDirectory, 8u);

  const TiffBlock block(bytes.data(), bytes.size(), header.bigEndian);
  TiffDirectory ifd;
  ASSERT_EQ(block.ReadDirectory(header.firstDirectory, &ifd), c.countFits);
  // When the count itself does not fit, there is no directory to read any further.
  if (!c.countFits) return;
  EXPECT_EQ(ifd.count, c.statedCount);
  for (uint32_t i = 0; i < c.entriesReadable; ++i) {
    TiffEntry entry;
    ASSERT_TRUE(block.ReadEntry(ifd, i, &entry)) << "entry " << i;
    EXPECT_EQ(entry.tag, 0x100 + i);
    EXPECT_EQ(entry.type, 3);
    EXPECT_EQ(entry.count, 1u);
    EXPECT_EQ(entry.Field16(), i + 1);
  }
  TiffEntry beyond;
  // With a stated count of 0xFFFF, index 2 lies within the count, but its bytes would start at 34
  // and run past the 38-byte block, so the read must still fail.
  EXPECT_FALSE(block.ReadEntry(ifd, c.entriesReadable, &beyond));
  EXPECT_EQ(block.HoldsEntries(ifd), c.holdsEntries);
  uint32_t next = 0;
  EXPECT_EQ(block.ReadLink(ifd, &next), c.linkFits);
  // A failed ReadLink must leave next at the 0 it started with.
  EXPECT_EQ(next, c.linkFits ? kLink : 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TiffDirectoryTest,
    ::testing::Values(DirectoryCase{"little_endian_link_ends_the_block", false, 2, 2, 38, true, 2, true, true},
                      DirectoryCase{"big_endian_link_ends_the_block", true, 2, 2, 38, true, 2, true, true},
                      DirectoryCase{"link_one_byte_short", false, 2, 2, 37, true, 2, true, false},
                      DirectoryCase{"last_entry_ends_the_block", true, 2, 2, 34, true, 2, true, false},
                      DirectoryCase{"last_entry_one_byte_short", false, 2, 2, 33, true, 1, false, false},
                      DirectoryCase{"count_ends_the_block", true, 2, 2, 10, true, 0, false, false},
                      DirectoryCase{"count_one_byte_short", false, 2, 2, 9, false, 0, false, false},
                      DirectoryCase{"little_endian_count_runs_past_the_end", false, 0xFFFF, 2, 38, true, 2, false,
                                    false},
                      DirectoryCase{"big_endian_count_runs_past_the_end", true, 0xFFFF, 2, 38, true, 2, false, false},
                      DirectoryCase{"no_entries_link_ends_the_block", false, 0, 0, 14, true, 0, true, true}),
    [](const auto& info) { return info.param.name; });

}  // namespace
