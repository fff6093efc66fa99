#pragma once
// Colour management: the pixels of a record enter the engine's working space (8-bit sRGB) through the
// profile embedded in the image (sRGB when none, the default of the buffer's colour space for grey,
// CMYK and Lab), and leave it through the output profile, when one is given, into the colour order
// the output needs. Little CMS 2 does every profile-based conversion.

#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine_records.h"

namespace quilmo_engine {

// What an output profile slot asks for.
enum class OutputTarget { None, DefaultGray, DefaultCmyk, DefaultLab, Profile };

// What an output profile slot holding a placeholder text asks for (engine/profile_placeholders.h);
// None for any other slot.
OutputTarget PlaceholderTarget(const uint8_t* data, int32_t size);

// Bytes per pixel of a pixel-interleaved buffer of that colour order.
int BytesPerPixel(int32_t colorOrder);

class ColourManagement {
 public:
  ColourManagement();
  ~ColourManagement();
  ColourManagement(const ColourManagement&) = delete;
  ColourManagement& operator=(const ColourManagement&) = delete;

  // Sets up the way into the working space for `image`'s buffer and fills the input fields of
  // `results` (description, colour space, applied flag). An unusable profile falls back to the
  // default of the buffer's colour space and sets cmsError.
  void PrepareInput(const KoImage& image, ImageResults* results);

  // Sets up the way out of the working space for the output profile of `info`. `requestedOrder` is the
  // colour order the output record asks for (the input's order on the in-place path, whose grey, CMYK
  // and Lab buffers leave as RGB when no profile asks otherwise). Fails, with a text, when a line of
  // `bytesPerLine` bytes cannot hold `width` pixels of the output order.
  bool PrepareOutput(const ImageInfo& info, int32_t requestedOrder, bool inPlace, uint32_t width, uint32_t bytesPerLine,
                     ImageResults* results, std::string* error);

  bool InputIsWorkingRgb() const;   // the input rows are already 8-bit sRGB in R, G, B order
  bool OutputIsWorkingRgb() const;  // the output rows are 8-bit sRGB in R, G, B order
  int32_t OutputOrder() const { return outputOrder_; }

  // One row into the working space (3 bytes per pixel); `source` may be `rgb` when the input has
  // three bytes per pixel.
  void RowToWorking(const uint8_t* source, uint8_t* rgb, int width) const;
  // One row out of the working space; `alpha` (may be null) fills the alpha byte of orders with one.
  // `destination` may be `rgb` when the output has at most three bytes per pixel.
  void RowFromWorking(const uint8_t* rgb, const uint8_t* alpha, uint8_t* destination, int width) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  int32_t inputOrder_ = KO_RGB;
  int32_t outputOrder_ = KO_RGB;
};

}  // namespace quilmo_engine
