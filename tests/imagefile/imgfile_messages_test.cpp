/*
 * Checks that the failure table kImgMessages and the note table kImgNotes are well formed: each
 * failure has a status below kImgOk and a non-empty routine, and no format text appears twice
 * across both tables. It also formats messages through ids with SetError, Report and Note, and
 * compares lastError with the exact UTF-16 text.
 */
#include "imagefile/imgfile_messages.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "imagefile/imgfile_io.h"

// Each text is written once: two ids with the same format would let the copies drift apart.
TEST(ImgfileMessagesTest, EveryMessageHasOneFailingStatusARoutineAndADistinctText) {
  std::set<std::string> formats;
  for (const ImgMessage& message : kImgMessages) {
    EXPECT_LT(message.status, kImgOk) << message.format;
    EXPECT_NE(std::string(message.routine), "") << message.format;
    // insert's second is false when the format is already in the set, so a repeated text fails
    // here.
    EXPECT_TRUE(formats.insert(message.format).second) << "written twice: " << message.format;
  }
}

TEST(ImgfileMessagesTest, SetErrorThroughAnIdWritesTheTableText) {
  ImgfileIO io;
  io.SetError(ImgMessageFormat(ImgMsg::kOpenFileNotFound), "a.jpg");
  // The comparison is exact, so the trailing space in the table text must match.
  EXPECT_EQ(std::u16string(io.lastError), u"Error opening image file a.jpg (file not found) ");
  io.SetError(ImgMessageFormat(ImgMsg::kTiffSaveSystem), "b.tif", "No space left on device");
  EXPECT_EQ(std::u16string(io.lastError), u"Error saving tiff image b.tif. No space left on device");
  EXPECT_EQ(ImgMessageStatus(ImgMsg::kJpegColorSpace), kImgJpegColorSpace);
}

TEST(ImgfileMessagesTest, ReportWritesTheTextAndReturnsTheRowStatus) {
  ImgfileIO io;
  // The id is a template argument, and Report returns that row's status (kImgSourceOpenFailed for
  // kPngOpen).
  EXPECT_EQ(io.Report<ImgMsg::kPngOpen>("c.png"), kImgSourceOpenFailed);
  EXPECT_EQ(std::u16string(io.lastError), u"Error opening image file c.png ");
  EXPECT_EQ(io.Report<ImgMsg::kAllocateAlphaLayout>(), kImgNeedsPixelInterleaved);
  EXPECT_EQ(std::u16string(io.lastError), u"AllocateMemory error (RGBA only supp. for pix.int).");
}

// A note comes with a successful load: its text is no failure's, and each is written once.
TEST(ImgfileMessagesTest, NotesAreDistinctFromEachOtherAndFromTheFailures) {
  std::set<std::string> formats;
  // The failure texts go into the set first, so a note that repeats any failure text fails the
  // insert below.
  for (const ImgMessage& message : kImgMessages) formats.insert(message.format);
  for (const ImgNoteRow& note : kImgNotes) {
    EXPECT_NE(std::string(note.routine), "") << note.format;
    EXPECT_TRUE(formats.insert(note.format).second) << "written twice: " << note.format;
  }
  ImgfileIO io;
  io.Note<ImgNote::kLoadDamaged>("a.jpg", "Premature end of JPEG file");
  EXPECT_EQ(std::u16string(io.lastError),
            u"Image file a.jpg did not decode cleanly: it ended early or holds corrupt data (Premature end of JPEG "
            u"file). ");
}
