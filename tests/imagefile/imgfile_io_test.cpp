// The image-file I/O object: defaults, setters, the bounded message buffer and the libjpeg error
// manager whose fatal errors must come back to the caller by long jump.

#include "imagefile/imgfile_io.h"

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include "io_test_support.h"
#include "jpeg_test_support.h"
#include "params/parameter_set.h"

using testing_support::LastError;

TEST(ImgfileIOTest, NewObjectHasTheDefaults) {
  ImgfileIO io;
  EXPECT_EQ(io.lastError[0], u'\0');
  EXPECT_EQ(io.colorOrder, KO_BGR);
  EXPECT_EQ(io.pixelLayout, KO_PixelInterleaved);
  EXPECT_EQ(io.jpegComprQuality, 95);
  EXPECT_DOUBLE_EQ(io.dpiResolutionSaveDefault, 72.0);
  EXPECT_EQ(io.dpiResolutionSaveMode, 0);
  EXPECT_EQ(io.thumbnailOffset, 0u);
  EXPECT_EQ(io.thumbnailLength, 0u);
  EXPECT_EQ(io.pOutIccProfileData, nullptr);
  EXPECT_EQ(io.outIccProfileDataSize, 0);
}

TEST(ImgfileIOTest, SetColorOrderTakesOnlyRgbOrBgrButAlwaysTheLayout) {
  struct Case {
    int order;
    int layout;
    int expectedOrder;
  };
  const Case cases[] = {
      {KO_RGB, KO_PixelInterleaved, KO_RGB},  {KO_CMYK, KO_LineInterleaved, KO_RGB},
      {KO_Gray, KO_PlaneInterleaved, KO_RGB}, {KO_BGR, KO_LineInterleaved, KO_BGR},
      {KO_RGBA, KO_PixelInterleaved, KO_BGR}, {-1, KO_PlaneInterleaved, KO_BGR},
  };
  ImgfileIO io;
  for (const Case& c : cases) {  // each case starts from the state the previous one left
    io.SetColorOrderAndLayout(c.order, c.layout);
    EXPECT_EQ(io.colorOrder, c.expectedOrder) << "order " << c.order;
    EXPECT_EQ(io.pixelLayout, c.layout) << "order " << c.order;
  }
}

TEST(ImgfileIOTest, SetSaveParametersCopiesTheThreeSaveSettings) {
  ParameterSet params;
  params.JpegComprQuality = 40;
  params.DPIResolutionSaveDefault = 300.5;
  params.DPIResolutionSaveMode = 4;
  ImgfileIO io;
  io.SetSaveParameters(&params);
  EXPECT_EQ(io.jpegComprQuality, 40);
  EXPECT_DOUBLE_EQ(io.dpiResolutionSaveDefault, 300.5);
  EXPECT_EQ(io.dpiResolutionSaveMode, 4);
}

TEST(ImgfileIOTest, SetErrorFormatsUtf8IntoUtf16AndReplacesTheOldText) {
  ImgfileIO io;
  io.SetError("first message that is rather long %d", 1);
  io.SetError("Error in fopen when loading image %s, error=%d", "b\xC3\xA4r.jpg", 2);
  EXPECT_EQ(std::u16string(io.lastError), u"Error in fopen when loading image b\u00e4r.jpg, error=2");
}

TEST(ImgfileIOTest, SetErrorNeverWritesPastTheBuffer) {
  ImgfileIO io;
  io.SetColorOrderAndLayout(KO_RGB, KO_LineInterleaved);
  const std::string longName(5000, 'x');
  io.SetError("Error in LoadImageFile_IJG while loading image %s (%s).", longName.c_str(), "text");
  EXPECT_EQ(std::u16string(io.lastError).size(), static_cast<size_t>(kMessageCapacity - 1));
  EXPECT_EQ(io.lastError[kMessageCapacity - 1], u'\0');
  // The field behind the buffer is intact.
  EXPECT_EQ(io.colorOrder, KO_RGB);
  EXPECT_EQ(io.pixelLayout, KO_LineInterleaved);
}

TEST(ImgfileIOTest, ConstructorInstallsTheProcessWideErrorManager) {
  ImgfileIO io;
  EXPECT_EQ(io.decompressor.err, &jpegErrorManager);
  EXPECT_EQ(jpegErrorManager.error_exit, &JpegErrorExit);
  EXPECT_EQ(jpegErrorManager.emit_message, &JpegEmitMessage);
  EXPECT_EQ(jpegErrorManager.output_message, &JpegOutputMessage);
  // The object is created (a memory manager exists) and ready for a read.
  EXPECT_NE(io.decompressor.mem, nullptr);
  EXPECT_EQ(jpegErrorJump, nullptr);
}

namespace {

// Encodes a small grey gradient as a baseline JPEG in memory.
std::vector<uint8_t> EncodeTestJpeg(int width, int height) {
  jpeg_test::JpegFileFixture fixture;
  fixture.width = width;
  fixture.height = height;
  fixture.components = 1;
  fixture.inSpace = JCS_GRAYSCALE;
  fixture.pixels.resize(static_cast<size_t>(width) * height);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      fixture.pixels[static_cast<size_t>(y) * width + x] = static_cast<uint8_t>((x * 7 + y * 3) & 0xFF);
  fixture.quality = 75;  // libjpeg's default
  const std::string bytes = jpeg_test::MakeJpeg(fixture);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

struct DecodeOutcome {
  bool caught = false;
  int warnings = 0;
  char text[JMSG_LENGTH_MAX] = {};
};

// Decodes a JPEG held in memory the way the reader drives libjpeg: one recovery point for the whole
// read, no C++ object with a destructor in this frame.
void DecodeProtected(j_decompress_ptr cinfo, const uint8_t* bytes, unsigned long size, DecodeOutcome* outcome) {
  std::jmp_buf jump;
  if (setjmp(jump) != 0) {
    outcome->caught = true;
    FormatJpegMessage(reinterpret_cast<j_common_ptr>(cinfo), outcome->text);
    jpeg_abort_decompress(cinfo);
    return;
  }
  jpegErrorJump = &jump;
  jpeg_mem_src(cinfo, bytes, size);
  jpeg_read_header(cinfo, TRUE);
  jpeg_start_decompress(cinfo);
  JSAMPLE row[4096];
  JSAMPROW rows[1] = {row};
  while (cinfo->output_scanline < cinfo->output_height) jpeg_read_scanlines(cinfo, rows, 1);
  jpeg_finish_decompress(cinfo);
  outcome->warnings = static_cast<int>(cinfo->err->num_warnings);
  jpegErrorJump = nullptr;
}

}  // namespace

TEST(JpegErrorManagerTest, FatalErrorReturnsToTheInstalledPointWithTheLibraryText) {
  ImgfileIO io;
  const uint8_t garbage[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78};
  DecodeOutcome outcome;
  DecodeProtected(&io.decompressor, garbage, sizeof(garbage), &outcome);
  EXPECT_TRUE(outcome.caught);
  EXPECT_GT(std::strlen(outcome.text), 0u);
  EXPECT_EQ(jpegErrorJump, nullptr);  // a point serves one failure only
  // The object is usable again after the abort: a good file now decodes.
  const std::vector<uint8_t> good = EncodeTestJpeg(32, 16);
  DecodeOutcome second;
  DecodeProtected(&io.decompressor, good.data(), good.size(), &second);
  EXPECT_FALSE(second.caught) << second.text;
}

// A warning is not shown and the read goes on. The warnings that mean damage are counted and the first
// one's text kept: the reader tells from them that the file did not decode cleanly. Any other (an
// unknown JFIF revision) is neither counted nor kept, alone or before the damage.
TEST(JpegErrorManagerTest, DamageWarningsAreCountedNotShownAndTheReadGoesOn) {
  const std::vector<uint8_t> whole = EncodeTestJpeg(64, 64);
  std::vector<uint8_t> jfif201 = whole;
  ASSERT_EQ(std::string(jfif201.begin() + 6, jfif201.begin() + 11), std::string("JFIF\0", 5));
  jfif201[11] = 2;  // the revision: 2.01
  jfif201[12] = 1;
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool cut;  // ends inside the image data
    const char* firstWarning;
  };
  const Case cases[] = {
      {"cut", whole, true, "Premature end of JPEG file"},
      {"JFIF 2.01", jfif201, false, ""},
      {"JFIF 2.01 cut", jfif201, true, "Premature end of JPEG file"},
  };
  int cutWarnings = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImgfileIO io;
    std::vector<uint8_t> bytes = c.bytes;
    if (c.cut) bytes.resize(bytes.size() / 2);
    DecodeOutcome outcome;
    testing::internal::CaptureStderr();
    DecodeProtected(&io.decompressor, bytes.data(), bytes.size(), &outcome);
    const std::string stderrText = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(outcome.caught) << outcome.text;
    EXPECT_STREQ(jpegFirstWarning, c.firstWarning);
    EXPECT_EQ(stderrText, "");
    if (!c.cut) {
      EXPECT_EQ(outcome.warnings, 0);
    } else if (cutWarnings == 0) {
      cutWarnings = outcome.warnings;
      EXPECT_GE(cutWarnings, 1);
    } else {
      EXPECT_EQ(outcome.warnings, cutWarnings);  // the revision warning is not among them
    }
  }
  // A new manager starts with no warning.
  InitJpegErrorManager();
  EXPECT_EQ(jpegErrorManager.num_warnings, 0);
  EXPECT_STREQ(jpegFirstWarning, "");
}

namespace {

// A fatal error in a library call that nobody protected.
void ReadHeaderUnprotected() {
  jpeg_decompress_struct cinfo;
  std::memset(&cinfo, 0, sizeof(cinfo));
  cinfo.err = InitJpegErrorManager();
  jpeg_create_decompress(&cinfo);
  const uint8_t garbage[] = {0x00, 0x01, 0x02, 0x03};
  jpeg_mem_src(&cinfo, garbage, sizeof(garbage));
  jpeg_read_header(&cinfo, TRUE);
}

}  // namespace

TEST(JpegErrorManagerDeathTest, FatalErrorWithoutARecoveryPointAborts) {
  EXPECT_DEATH(ReadHeaderUnprotected(), "Fatal libjpeg error outside a protected call");
}

namespace {

struct GarbageRead {
  j_decompress_ptr cinfo;
  const uint8_t* bytes;
  unsigned long size;
  bool headerReturned;
};

void ReadGarbageHeader(void* context) {
  auto* read = static_cast<GarbageRead*>(context);
  jpeg_mem_src(read->cinfo, read->bytes, read->size);
  jpeg_read_header(read->cinfo, TRUE);
  read->headerReturned = true;
}

void ThrowFromStep(void*) { throw 7; }

}  // namespace

TEST(JpegErrorManagerTest, RecoveryHelperReturnsFalseOnAFatalErrorAndPutsTheOuterPointBack) {
  ImgfileIO io;
  std::jmp_buf outer;
  jpegErrorJump = &outer;
  const uint8_t garbage[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x12, 0x34, 0x56, 0x78};
  GarbageRead read{&io.decompressor, garbage, sizeof garbage, false};
  EXPECT_FALSE(RunUnderJpegRecovery(ReadGarbageHeader, &read));
  EXPECT_FALSE(read.headerReturned);
  EXPECT_EQ(jpegErrorJump, &outer);
  jpeg_abort_decompress(&io.decompressor);

  const std::vector<uint8_t> good = EncodeTestJpeg(8, 8);
  GarbageRead goodRead{&io.decompressor, good.data(), good.size(), false};
  EXPECT_TRUE(RunUnderJpegRecovery(ReadGarbageHeader, &goodRead));
  EXPECT_TRUE(goodRead.headerReturned);
  EXPECT_EQ(jpegErrorJump, &outer);
  jpeg_abort_decompress(&io.decompressor);

  EXPECT_THROW(RunUnderJpegRecovery(ThrowFromStep, nullptr), int);
  EXPECT_EQ(jpegErrorJump, &outer);
  jpegErrorJump = nullptr;
}
