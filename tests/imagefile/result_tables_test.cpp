// The three result tables written from hand-made records: the header cells, the rule of every value
// to its cell, the analysis block, the face and red-eye lines with their caps, and the file handling
// (byte-order mark on creation only, the header call empties, the data call appends).
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "common/platform.h"
#include "engine/engine_api.h"
#include "imagefile/imgfile_io.h"
#include "support/test_support.h"

namespace {

namespace fs = std::filesystem;
using testing_support::ReadFileBytes;
using testing_support::ReadUtf16File;
using testing_support::TempDir;

std::vector<std::string> Lines(const std::string& text) { return testing_support::SplitLines(text); }

// The cells of a line whose every cell ends in a tab (the detailed table).
std::vector<std::string> TabEndedCells(const std::string& line) {
  std::vector<std::string> cells = testing_support::SplitTabs(line);
  EXPECT_EQ(cells.back(), "") << "the last cell ends in a tab";
  cells.pop_back();
  return cells;
}

// The cells of a tab-separated line (face and red-eye tables).
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells = TabEndedCells(line + "\t");
  return cells;
}

std::unique_ptr<KoImage> NewImage(const char* name = "in/img.jpg") {
  auto image = std::make_unique<KoImage>();
  EngineInitImage(image.get(), KO_RGB, KO_PixelInterleaved);
  std::strcpy(image->fileName, name);
  return image;
}

class ResultTablesTest : public ::testing::Test {
 protected:
  // The writers take UTF-16 paths, so each table name inside the temporary folder is joined as a
  // filesystem path and then converted from UTF-8.
  std::u16string Table(const std::string& name) const { return Utf8ToUtf16((dir_ / name).string()); }

  // Writes one detailed row into a fresh table and returns its cells.
  std::vector<std::string> DetailedRow(const KoImage& image, double inputMPixel, int detailed = 0) {
    // The counter gives every call its own file. A data call appends, so reusing one name would
    // pile rows up and break the single-line check below.
    const std::u16string table = Table("row" + std::to_string(++rows_) + ".xls");
    // Passing false asks for a data row, not the header. The detailed argument decides whether the
    // analysis block is written, which sets the width at 50 or 192 cells.
    io_.WriteDetailedResults(false, &image, inputMPixel, table.c_str(), detailed);
    const auto lines = Lines(ReadUtf16File(fs::path(Utf16ToUtf8(table))));
    EXPECT_EQ(lines.size(), 1u);
    // An empty table yields no cells instead of indexing a missing line. The size assertion in
    // each caller then reports the failure.
    return lines.empty() ? std::vector<std::string>{} : TabEndedCells(lines[0]);
  }

  std::vector<std::string> TableLines(const std::u16string& table) const {
    return Lines(ReadUtf16File(fs::path(Utf16ToUtf8(table))));
  }

  TempDir dir_;
  // One writer instance serves every call in a test. The expectations below only ever compare what
  // the files hold after each call.
  ImgfileIO io_;
  int rows_ = 0;
};

// Header rows take no image. Checking both widths pins where the analysis block is inserted.
TEST_F(ResultTablesTest, DetailedHeaderHas50CellsAnd192WithTheAnalysisBlock) {
  const std::u16string table = Table("d.xls");
  // With detailed 0 the header has the plain 50 cells, from the file name at 0 to the format at
  // 49.
  io_.WriteDetailedResults(true, nullptr, 0.0, table.c_str(), 0);
  auto header = TabEndedCells(TableLines(table).at(0));
  ASSERT_EQ(header.size(), 50u);
  EXPECT_EQ(header[0], "Orig.filename");
  EXPECT_EQ(header[14], "ICC input profile");
  EXPECT_EQ(header[19], "likelihood of orientation 0");
  EXPECT_EQ(header[23], "horiz.resize-factor");
  EXPECT_EQ(header[49], "FileFormat");

  // A nonzero detailed value (5 here) widens the header. It is written to the same file, so the
  // single line read next shows the earlier header was discarded, not appended to.
  io_.WriteDetailedResults(true, nullptr, 0.0, table.c_str(), 5);
  const auto lines = TableLines(table);
  ASSERT_EQ(lines.size(), 1u) << "the header call empties the table";
  header = TabEndedCells(lines[0]);
  // 192 is 50 plus a 142-cell block placed after cell 22. Every later cell moves up by 142:
  // horiz.resize-factor goes from 23 to 165, and FileFormat from 49 to 191.
  ASSERT_EQ(header.size(), 192u);
  const struct {
    size_t index;
    const char* cell;
  } expected[] = {{22, "likelihood of orientation 3"},
                  {23, "bgrmeans"},
                  {24, ""},
                  {25, ""},
                  {26, "bgrsigmas"},
                  {47, "satmean"},
                  {51, "sectmaxix"},
                  {53, "secthist"},
                  {54, "1 / 0.00"},
                  {55, "2 / 11.25"},
                  {85, "32 / 348.75"},
                  {86, "BP"},
                  {89, "WP"},
                  {92, "skin"},
                  {98, "strongtungsten"},
                  {99, "zclass"},
                  {103, "shadowfac_wght"},
                  {104, "zclassdist"},
                  {105, "1"},
                  {118, "14"},
                  {119, "zprob"},
                  {133, "14"},
                  {134, "CL_LRBck"},
                  {161, "CL_Monochrome2"},
                  {162, "shist_Skin_center"},
                  {163, "shist_skin_whole"},
                  {164, "glow"},
                  {165, "horiz.resize-factor"},
                  {191, "FileFormat"}};
  // Streaming the index names the failing cell, since the cell texts alone repeat, for example
  // "14" at both 118 and 133.
  for (const auto& e : expected) EXPECT_EQ(header[e.index], e.cell) << e.index;
}

TEST_F(ResultTablesTest, EveryValueGoesToItsCell) {
  struct Case {
    const char* what;
    std::function<void(KoImage&)> set;
    std::vector<std::pair<size_t, std::string>> cells;
  };
  // Each case changes a fresh image and checks only the cells it lists. Every other cell keeps
  // whatever EngineInitImage leaves.
  const std::vector<Case> cases = {
      {"file name", [](KoImage& i) { std::strcpy(i.fileName, "dir/caf\xC3\xA9.jpg"); }, {{0, "dir/caf\xC3\xA9.jpg"}}},
      {"flags",
       [](KoImage& i) {
         i.results.isMonochrome = 1;
         i.results.nrApplied = 1;
         i.results.resizeApplied = 1;
       },
       {{1, "1"}, {2, "0"}, {5, "1"}, {9, "1"}}},
      {"strengths",
       [](KoImage& i) {
         // Strengths print with two decimals, so 0.456 rounds to "0.46" and 1.0 prints as "1.00".
         i.results.brightnessCorrStrength = 0.456;
         i.results.noiseStrength = 1.0;
       },
       {{10, "0.46"}, {13, "1.00"}}},
      {"input profile",
       [](KoImage& i) {
         std::strcpy(i.results.inputProfileDescription, "sRGB IEC61966-2.1");
         i.results.inputProfileApplied = 1;
         // Cell 14 joins the profile description, the applied flag and the colour-space name.
         // Without a description the cell starts with a space, as in the next cases.
         i.results.inputColorSpace = KO_CMYK;
       },
       {{14, "sRGB IEC61966-2.1 (applied=1) input color space CMYK"}}},
      {"gray", [](KoImage& i) { i.results.inputColorSpace = KO_Gray; }, {{14, " (applied=0) input color space Gray"}}},
      {"lab", [](KoImage& i) { i.results.inputColorSpace = KO_Lab; }, {{14, " (applied=0) input color space Lab"}}},
      {"bgr is RGB",
       [](KoImage& i) { i.results.inputColorSpace = KO_BGR; },
       {{14, " (applied=0) input color space RGB"}}},
      {"other is RGB", [](KoImage& i) { i.results.inputColorSpace = 8; }, {{14, " (applied=0) input color space RGB"}}},
      {"output profile",
       [](KoImage& i) {
         std::strcpy(i.results.outputProfileDescription, "Out");
         i.results.outputProfileApplied = 1;
       },
       {{15, "Out (applied=1)"}}},
      {"no cms error", [](KoImage&) {}, {{16, "no cms error"}}},
      {"cms error", [](KoImage& i) { i.results.cmsError = -3; }, {{16, "-3"}}},
      {"icc info", [](KoImage& i) { std::strcpy(i.results.iccInfo, "embedded"); }, {{17, "embedded"}}},
      {"unterminated text field",
       [](KoImage& i) { std::memset(i.results.iccInfo, 'x', sizeof i.results.iccInfo); },
       {{17, std::string(1024, 'x')}}},
      {"faces", [](KoImage& i) { i.results.numFaces = 3; }, {{18, "3"}}},
      {"likelihoods",
       [](KoImage& i) {
         i.results.orientationLikelihood[0] = 0.5;
         // Only the likelihoods set here change. Orientation 1 is expected at its default "0.00",
         // and these cells use two decimals while resize factors use three.
         i.results.orientationLikelihood[3] = 1;
       },
       {{19, "0.50"}, {20, "0.00"}, {22, "1.00"}}},
      {"resize and roi",
       [](KoImage& i) {
         i.results.resizeFactorX = 0.5;
         i.results.resizeFactorY = 2;
         i.results.roiTop = 1;
         i.results.roiRight = -4;
       },
       {{23, "0.500"}, {24, "2.000"}, {25, "1"}, {28, "-4"}}},
      {"sizes and speeds",
       [](KoImage& i) {
         i.width = 2048;
         i.height = 1024;
         i.results.processingTime = 4.0;
       },
       {{29, "3.00"}, {30, "2.00"}, {31, "4.000"}, {32, "0.750"}, {33, "0.500"}}},
      {"no processing time",
       [](KoImage& i) { i.width = i.height = 1024; },
       {{31, "0.000"}, {32, "0.000"}, {33, "0.000"}}},
      {"camera values absent",
       [](KoImage&) {},
       {{34, ""},
        {35, ""},
        {36, ""},
        {37, ""},
        {38, ""},
        {39, ""},
        {40, ""},
        {41, ""},
        {42, ""},
        {43, ""},
        {44, ""},
        {45, ""}}},
      {"camera values present",
       [](KoImage& i) {
         // A set camera value prints even when it is 0, as the light source here shows. Cell 45
         // gives the orientation as a float, so 6 becomes "6.000".
         i.info.flash = 16;
         i.info.lightsource = 0;
         i.info.isospeedrating = 200;
         i.info.shutterspeed = 6.5f;
         i.info.exposuretime = 0.01f;
         // -32767.5 sits just above -32768.0 and still prints. Only the exact value -32768.0 and
         // NaN, tested next, leave a cell empty.
         i.info.aperture = -32767.5f;
         i.info.brightness = 0.0f;
         i.info.orientation = 6;
       },
       {{34, "16"},
        {35, "0"},
        {39, "200"},
        {40, "6.500"},
        {41, "0.010"},
        {42, "-32767.500"},
        {44, "0.000"},
        {45, "6.000"}}},
      {"unset float exactly", [](KoImage& i) { i.info.fnumber = -32768.0f; }, {{43, ""}}},
      {"NaN float", [](KoImage& i) { i.info.fnumber = __builtin_nanf(""); }, {{43, ""}}},
      {"resolution undefined", [](KoImage&) {}, {{46, ""}, {47, ""}, {48, "undefined res. unit"}}},
      {"no resolution unit", [](KoImage& i) { i.info.ResolutionUnit = 0; }, {{46, ""}, {47, ""}, {48, "no res. unit"}}},
      {"inch",
       [](KoImage& i) {
         // The resolution unit chooses the label in cell 48. Only units 1 and 2 let X and Y print,
         // so unit 3 empties all three cells even with X set.
         i.info.ResolutionUnit = 1;
         i.info.ResolutionX = 300;
         i.info.ResolutionY = 300;
       },
       {{46, "300.000"}, {47, "300.000"}, {48, "pix.per inch"}}},
      {"cm",
       [](KoImage& i) {
         i.info.ResolutionUnit = 2;
         i.info.ResolutionX = 37.8f;
         i.info.ResolutionY = 10;
       },
       {{46, "37.800"}, {47, "10.000"}, {48, "pix.per cm"}}},
      {"unknown unit",
       [](KoImage& i) {
         i.info.ResolutionUnit = 3;
         i.info.ResolutionX = 5;
       },
       {{46, ""}, {47, ""}, {48, ""}}},
      {"format undefined", [](KoImage&) {}, {{49, "undefined image source format"}}},
      {"jpeg", [](KoImage& i) { i.info.FileFormat = 1; }, {{49, "JPEG image source format"}}},
      {"tiff", [](KoImage& i) { i.info.FileFormat = 2; }, {{49, "TIFF image source format"}}},
      {"png", [](KoImage& i) { i.info.FileFormat = 3; }, {{49, "PNG image source format"}}},
      {"bmp", [](KoImage& i) { i.info.FileFormat = 4; }, {{49, "BMP image source format"}}},
      {"unknown format", [](KoImage& i) { i.info.FileFormat = 9; }, {{49, ""}}},
  };
  for (const auto& c : cases) {
    auto image = NewImage();
    c.set(*image);
    // The input size in Mpixel is width times height over 2^20, times 1.5. The detailed row uses
    // this input size for cell 29 and its speed cell.
    const double inputMPixel = static_cast<uint32_t>(image->width * image->height) / 1048576.0 * 1.5;
    const auto row = DetailedRow(*image, inputMPixel);
    ASSERT_EQ(row.size(), 50u) << c.what;
    for (const auto& [index, cell] : c.cells) EXPECT_EQ(row[index], cell) << c.what << ", cell " << index;
  }
}

TEST_F(ResultTablesTest, AnalysisBlockComesFromTheEngineRecord) {
  // The engine's records, laid out as the engine fills them.
  std::vector<uint8_t> analysis(0x800, 0);
  std::vector<uint8_t> classRecord(0x320, 0);
  // memcpy places each float at a raw byte offset without needing the record to be float-aligned.
  auto putFloat = [](std::vector<uint8_t>& record, size_t offset, float value) {
    std::memcpy(&record[offset], &value, sizeof value);
  };
  // Twenty-four floats from 1.5 to 24.5 fill cells 23 to 46, so cell 25, the third, is 3.500 and
  // cell 46 is 24.500.
  for (int i = 0; i < 24; ++i) putFloat(analysis, 0x4B4 + 4 * i, 1.5f + i);  // bgrmeans .. xyzmaxs
  putFloat(analysis, 0x514, 0.25f);                                          // satmean
  putFloat(analysis, 0x520, 0.75f);                                          // satmax
  const int32_t sectors[2] = {7, -2};
  std::memcpy(&analysis[0x5B4], sectors, sizeof sectors);
  // Thirty-three sector values i/100 fill cells 53 to 85, so the last one, 32/100, shows as 0.320.
  // They end at 0x640, where BP begins.
  for (int i = 0; i < 33; ++i) putFloat(analysis, 0x5BC + 4 * i, i / 100.0f);
  putFloat(analysis, 0x640, 10);      // BP
  putFloat(analysis, 0x654, 250);     // WP[2]
  putFloat(analysis, 0x658, 0.125f);  // skin
  putFloat(analysis, 0x670, 0.5f);    // strongtungsten
  // zclass is a single byte, and 200 prints as 200, read without sign.
  analysis[0x6B1] = 200;              // zclass
  putFloat(analysis, 0x6EC, 3);       // zclassdist[0]
  // zclassdist has 15 floats from 0x6EC, in cells 104 to 118. Index 14 sits 56 bytes in. zprob
  // follows 60 bytes later at 0x728 and fills cells 119 to 133.
  putFloat(analysis, 0x6EC + 56, 4);  // zclassdist[14]
  putFloat(analysis, 0x728 + 56, 5);  // zprob[14]
  // The row orders these four differently from the record: zclassmean and z012balance land in
  // cells 100 and 101, ahead of shadowfac and shadowfac_wght in 102 and 103.
  putFloat(analysis, 0x764, 0.1f);    // shadowfac
  putFloat(analysis, 0x768, 0.2f);    // shadowfac_wght
  putFloat(analysis, 0x76C, 0.3f);    // zclassmean
  putFloat(analysis, 0x770, 0.4f);    // z012balance
  putFloat(analysis, 0x774, 9.5f);    // glow
  // The class record's 28 floats, 100 to 127, fill cells 134 to 161. The floats at 0x250 and 0x318
  // give cells 162 and 163.
  for (int i = 0; i < 28; ++i) putFloat(classRecord, 4 * i, 100.0f + i);
  putFloat(classRecord, 0x250, 0.625f);
  putFloat(classRecord, 0x318, 0.875f);
  uint8_t* classPointer = classRecord.data();
  // The writer finds the class record through a raw pointer stored at 0x780. The vector must stay
  // alive and unmoved while rows are written.
  std::memcpy(&analysis[0x780], &classPointer, sizeof classPointer);

  auto image = NewImage();
  image->pAnalysis = analysis.data();
  // detailed 1 turns the block on, so the row has 192 cells with the analysis values at 23 to 164.
  auto row = DetailedRow(*image, 0.0, 1);
  ASSERT_EQ(row.size(), 192u);
  const struct {
    size_t index;
    const char* cell;
  } expected[] = {{22, "0.00"},     {23, "1.500"},  {25, "3.500"},  {46, "24.500"}, {47, "0.250"},  {50, "0.750"},
                  {51, "7"},        {52, "-2"},     {53, "0.000"},  {54, "0.010"},  {85, "0.320"},  {86, "10.000"},
                  {91, "250.000"},  {92, "0.125"},  {98, "0.500"},  {99, "200"},    {100, "0.300"}, {101, "0.400"},
                  {102, "0.100"},   {103, "0.200"}, {104, "3.000"}, {118, "4.000"}, {133, "5.000"}, {134, "100.000"},
                  {161, "127.000"}, {162, "0.625"}, {163, "0.875"}, {164, "9.500"}, {165, "0.000"}};
  for (const auto& e : expected) EXPECT_EQ(row[e.index], e.cell) << e.index;

  // Without the class block its cells stay empty; without the record the whole block does.
  uint8_t* none = nullptr;
  // A null class pointer empties only cells 134 to 163. zprob in 133 and glow in 164 still come
  // from the main record.
  std::memcpy(&analysis[0x780], &none, sizeof none);
  row = DetailedRow(*image, 0.0, 1);
  ASSERT_EQ(row.size(), 192u);
  EXPECT_EQ(row[133], "5.000");
  for (size_t i = 134; i <= 163; ++i) EXPECT_EQ(row[i], "") << i;
  EXPECT_EQ(row[164], "9.500");

  // Without any record the row keeps its 192 cells but leaves the whole block empty. The fields
  // after it, from 165 on, are still written.
  image->pAnalysis = nullptr;
  row = DetailedRow(*image, 0.0, 1);
  ASSERT_EQ(row.size(), 192u);
  for (size_t i = 23; i <= 164; ++i) EXPECT_EQ(row[i], "") << i;
  EXPECT_EQ(row[165], "0.000");

  row = DetailedRow(*image, 0.0, 0);
  // With detailed 0 the row falls back to 50 cells even though the test asks for nothing else.
  EXPECT_EQ(row.size(), 50u) << "without the flag the record is not read";
}

TEST_F(ResultTablesTest, HeaderCreatesWithByteOrderMarkAndDataCallsAppend) {
  const std::u16string table = Table("t.xls");
  const fs::path path = Utf16ToUtf8(table);
  // A data call without a header creates the table with only its row.
  auto image = NewImage("first.jpg");
  // The table does not exist yet, so this data call creates it. The row shows the defaults for an
  // image with no faces: the count and fields are zero and the reliability reads "0.0".
  io_.WriteFaceDetResults(false, image.get(), table.c_str());
  bool bom = false;
  EXPECT_EQ(ReadUtf16File(path, &bom), "first.jpg\t0\t0\t0\t0\t0\t0\t0.0\t0\n");
  EXPECT_TRUE(bom);

  // The header call empties the file and starts it again with a byte-order mark. The two data
  // calls then add rows after it, which is why a second mark must not appear.
  io_.WriteFaceDetResults(true, nullptr, table.c_str());
  io_.WriteFaceDetResults(false, image.get(), table.c_str());
  io_.WriteFaceDetResults(false, image.get(), table.c_str());
  const std::string bytes = ReadFileBytes(path);
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(bytes.find("\xFF\xFE", 2), std::string::npos) << "one byte-order mark only";
  // No UTF-16 carriage return is found, so lines end in a bare line feed.
  EXPECT_EQ(bytes.find(std::string("\r\0", 2)), std::string::npos);
  EXPECT_EQ(ReadUtf16File(path),
            "Orig.filename\tNumber of detected faces\tFace nr.\tCenterX\tCenterY\tSizeX\tSizeY\tReliability\t"
            "orientation\n"
            "first.jpg\t0\t0\t0\t0\t0\t0\t0.0\t0\n"
            "first.jpg\t0\t0\t0\t0\t0\t0\t0.0\t0\n");

  const std::u16string eyes = Table("eyes.xls");
  io_.WriteRedEyeResults(true, nullptr, eyes.c_str());
  EXPECT_EQ(ReadUtf16File(fs::path(Utf16ToUtf8(eyes))),
            "Orig.filename\tNumber of detected redeyes\tNumber of processed redeyes\tRedeye nr.\tCenterX\tCenterY\t"
            "Size\tReliability\tprocessed\n");

  // A table in a folder that does not exist is skipped, the open's reason returned.
  const std::u16string nowhere = Table("missing/t.xls");
  EXPECT_EQ(io_.WriteDetailedResults(true, nullptr, 0.0, nowhere.c_str(), 0), ENOENT);
  EXPECT_EQ(io_.WriteRedEyeResults(false, image.get(), nowhere.c_str()), ENOENT);
  EXPECT_FALSE(fs::exists(dir_ / "missing"));
}

TEST_F(ResultTablesTest, FaceLinesOnePerFaceUpToTheRecordsCapacity) {
  auto image = NewImage("faces.jpg");
  image->results.numFaces = 3;
  for (int i = 0; i < 3; ++i) {
    FaceRecord& face = image->results.faces[i];
    face.centerX = 10 * i + 1;
    face.centerY = 20 + i;
    face.sizeX = 30;
    face.sizeY = -31;
    // Reliability prints with three decimals, so 0.8766 rounds to 0.877. Face numbers in cell 2
    // count from 1.
    face.reliability = 0.8766;
    face.orientation = i * 90;
  }
  const std::u16string table = Table("f.xls");
  io_.WriteFaceDetResults(false, image.get(), table.c_str());
  EXPECT_EQ(TableLines(table), (std::vector<std::string>{"faces.jpg\t3\t1\t1\t20\t30\t-31\t0.877\t0",
                                                         "faces.jpg\t3\t2\t11\t21\t30\t-31\t0.877\t90",
                                                         "faces.jpg\t3\t3\t21\t22\t30\t-31\t0.877\t180"}));

  // The reported count prints unchanged in every line, but only 128 records are written, numbered
  // 1 to 128.
  image->results.numFaces = 1000;
  const std::u16string capped = Table("capped.xls");
  io_.WriteFaceDetResults(false, image.get(), capped.c_str());
  const auto lines = TableLines(capped);
  ASSERT_EQ(lines.size(), 128u);
  for (const auto& line : lines) {
    const auto cells = Cells(line);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[1], "1000");
  }
  EXPECT_EQ(Cells(lines[127])[2], "128");
}

TEST_F(ResultTablesTest, RedEyeLinesOnePerDetectedEyeUpToTheRecordsCapacity) {
  auto image = NewImage("eyes.jpg");
  const std::u16string none = Table("none.xls");
  // With nothing detected one placeholder line is still written, carrying the processed count as
  // given.
  image->results.numRedEyesProcessed = 4;  // printed as reported, even without detections
  io_.WriteRedEyeResults(false, image.get(), none.c_str());
  EXPECT_EQ(TableLines(none), std::vector<std::string>{"eyes.jpg\t0\t4\t0\t0\t0\t0\t0.0\t0"});

  image->results.numRedEyesDetected = 2;
  image->results.numRedEyesProcessed = 0;
  // The fields shown in order are centre X, centre Y, size, reliability and the processed flag.
  // Reliability prints with three decimals here, unlike the "0.0" of the placeholder.
  image->results.redEyes[0] = RedEyeRecord{5, 6, 7, {}, 0.25, 0, {}};
  image->results.redEyes[1] = RedEyeRecord{-1, 0, 3, {}, 1.0, 1, {}};
  const std::u16string two = Table("two.xls");
  io_.WriteRedEyeResults(false, image.get(), two.c_str());
  EXPECT_EQ(TableLines(two), (std::vector<std::string>{"eyes.jpg\t2\t0\t1\t5\t6\t7\t0.250\t0",
                                                       "eyes.jpg\t2\t0\t2\t-1\t0\t3\t1.000\t1"}));

  // A count above the signed 32-bit range still prints in full, while the lines stop at 256
  // records.
  image->results.numRedEyesDetected = 4000000000u;
  const std::u16string capped = Table("capped.xls");
  io_.WriteRedEyeResults(false, image.get(), capped.c_str());
  const auto lines = TableLines(capped);
  ASSERT_EQ(lines.size(), 256u);
  EXPECT_EQ(Cells(lines[255])[1], "4000000000");
  EXPECT_EQ(Cells(lines[255])[3], "256");
}

TEST_F(ResultTablesTest, TextCellsNeverHoldARawTabOrLineEnd) {
  // A source name and engine texts with tabs and line ends: each stays one cell of one line.
  auto image = NewImage("in/a\tb\nc\r.jpg");
  std::strcpy(image->results.inputProfileDescription, "sRGB\tv4");
  std::strcpy(image->results.outputProfileDescription, "out\r\nput");
  std::strcpy(image->results.iccInfo, "line1\nline2");
  const auto row = DetailedRow(*image, 0.0);
  ASSERT_EQ(row.size(), 50u);
  EXPECT_EQ(row[0], "in/a\\tb\\nc\\r.jpg");
  EXPECT_EQ(row[14].substr(0, 9), "sRGB\\tv4 ");
  EXPECT_EQ(row[15].substr(0, 11), "out\\r\\nput ");
  EXPECT_EQ(row[17], "line1\\nline2");

  const std::u16string faces = Table("faces.xls");
  const std::u16string eyes = Table("eyes.xls");
  // One detected red eye makes the red-eye table write a record line. The face table has no faces
  // and writes its placeholder, and both lines start with the escaped name.
  image->results.numRedEyesDetected = 1;
  io_.WriteFaceDetResults(false, image.get(), faces.c_str());
  io_.WriteRedEyeResults(false, image.get(), eyes.c_str());
  for (const auto& table : {faces, eyes}) {
    const auto lines = TableLines(table);
    ASSERT_EQ(lines.size(), 1u);
    const auto cells = Cells(lines[0]);
    ASSERT_EQ(cells.size(), 9u);
    EXPECT_EQ(cells[0], "in/a\\tb\\nc\\r.jpg");
  }
}

TEST_F(ResultTablesTest, FailedWriteReturnsTheSystemsReason) {
  // /dev/full opens for writing and refuses every byte; every call reports it, header or row.
  const char16_t* full = u"/dev/full";
  auto image = NewImage();
  EXPECT_EQ(io_.WriteDetailedResults(true, nullptr, 0.0, full, 0), ENOSPC);
  EXPECT_EQ(io_.WriteDetailedResults(false, image.get(), 1.0, full, 1), ENOSPC);
  EXPECT_EQ(io_.WriteFaceDetResults(true, nullptr, full), ENOSPC);
  EXPECT_EQ(io_.WriteFaceDetResults(false, image.get(), full), ENOSPC);
  EXPECT_EQ(io_.WriteRedEyeResults(true, nullptr, full), ENOSPC);
  EXPECT_EQ(io_.WriteRedEyeResults(false, image.get(), full), ENOSPC);

  // Written tables give 0; a table that cannot be opened at all (a folder at its name) gives the
  // open's reason, header or row.
  const std::u16string table = Table("ok.xls");
  EXPECT_EQ(io_.WriteDetailedResults(true, nullptr, 0.0, table.c_str(), 0), 0);
  EXPECT_EQ(io_.WriteFaceDetResults(false, image.get(), table.c_str()), 0);
  // A folder at the table's name makes the open fail, and both header and data calls return
  // EISDIR.
  fs::create_directories(dir_ / "folder.xls");
  const std::u16string folder = Table("folder.xls");
  EXPECT_EQ(io_.WriteDetailedResults(true, nullptr, 0.0, folder.c_str(), 0), EISDIR);
  EXPECT_EQ(io_.WriteRedEyeResults(false, image.get(), folder.c_str()), EISDIR);
}

}  // namespace
