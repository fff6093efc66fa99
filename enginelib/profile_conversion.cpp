#include "enginelib/profile_conversion.h"

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "common/owners.h"
#include "engine/profile_placeholders.h"
#include "enginelib/engine_internal.h"

namespace quilmo_engine {
namespace {

struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// Byte positions of the colour components of the RGB family of colour orders; alpha -1 when none.
struct RgbLayout {
  int bytes, r, g, b, alpha;
};

bool IsRgbFamily(int32_t order) { return order == KO_BGR || order == KO_RGB || (order >= KO_BGRA && order <= KO_ARGB); }

RgbLayout LayoutOf(int32_t order) {
  switch (order) {
    case KO_BGR:
      return {3, 2, 1, 0, -1};
    case KO_BGRA:
      return {4, 2, 1, 0, 3};
    case KO_RGBA:
      return {4, 0, 1, 2, 3};
    case KO_ABGR:
      return {4, 3, 2, 1, 0};
    case KO_ARGB:
      return {4, 1, 2, 3, 0};
    default:
      return {3, 0, 1, 2, -1};
  }
}

cmsUInt32Number LcmsType(int32_t order) {
  switch (order) {
    case KO_BGR:
      return TYPE_BGR_8;
    case KO_Gray:
      return TYPE_GRAY_8;
    case KO_CMYK:
      return TYPE_CMYK_8;
    case KO_Lab:
      return TYPE_Lab_8;
    case KO_BGRA:
      return TYPE_BGRA_8;
    case KO_RGBA:
      return TYPE_RGBA_8;
    case KO_ABGR:
      return TYPE_ABGR_8;
    case KO_ARGB:
      return TYPE_ARGB_8;
    default:
      return TYPE_RGB_8;
  }
}

// The colour order whose buffers a profile of this colour space describes; -1 for any other space.
int32_t OrderOfSpace(cmsColorSpaceSignature space) {
  switch (space) {
    case cmsSigRgbData:
      return KO_RGB;
    case cmsSigGrayData:
      return KO_Gray;
    case cmsSigCmykData:
      return KO_CMYK;
    case cmsSigLabData:
      return KO_Lab;
    default:
      return -1;
  }
}

bool SameFamily(int32_t a, int32_t b) { return a == b || (IsRgbFamily(a) && IsRgbFamily(b)); }

std::string Description(cmsHPROFILE profile) {
  char text[1024] = {0};
  if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text)) == 0) return "";
  text[sizeof(text) - 1] = 0;
  return text;
}

void CopyText(char* field, const std::string& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(1023));
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

const char* SpaceName(int32_t order) {
  switch (order) {
    case KO_Gray:
      return "Gray";
    case KO_CMYK:
      return "CMYK";
    case KO_Lab:
      return "Lab";
    default:
      return "RGB";
  }
}

// sRGB transfer tables shared by the conversions that need linear light.
struct SrgbTables {
  float toLinear[256];
  uint8_t fromLinear[4096];
  SrgbTables() {
    for (int i = 0; i < 256; ++i) {
      toLinear[i] = static_cast<float>(SrgbToLinear(i / 255.0));
    }
    for (int i = 0; i < 4096; ++i) {
      fromLinear[i] = static_cast<uint8_t>(std::lround(std::clamp(LinearToSrgb(i / 4095.0), 0.0, 1.0) * 255.0));
    }
  }
};
const SrgbTables& Srgb() {
  static const SrgbTables tables;
  return tables;
}

void LogErrorsNowhere(cmsContext, cmsUInt32Number, const char*) {}

// A three-dimensional table of a conversion from a three-component 8-bit encoding into the working
// space: the conversion sampled every kLutStep input levels, kept in linear light and without
// clipping (so that dark and out-of-gamut colours interpolate smoothly), tetrahedral interpolation
// between the samples, and the sRGB encoding at the end. It gives the conversion's results within a
// level or so, several times faster than converting each pixel.
constexpr int kLutStep = 5;
constexpr int kLutNodes = 255 / kLutStep + 1;  // 52: 0, 5, ..., 255
constexpr int kLutScale = 8192;                // table values: linear sRGB x 8192

// sRGB encoding of linear values in 1/kLutScale steps (0..1).
struct LinearEncoder {
  uint8_t level[kLutScale + 1];
  LinearEncoder() {
    for (int i = 0; i <= kLutScale; ++i) {
      const double v = LinearToSrgb(static_cast<double>(i) / kLutScale);
      level[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
  }
};
const LinearEncoder& Encoder() {
  static const LinearEncoder encoder;
  return encoder;
}

// The tetrahedron of the table's cell that holds a pixel: the two nodes between the cell's first and
// last corner, and the weights (in 1/kLutStep) of the four corners.
struct Tetrahedron {
  const int16_t *n1, *n2;
  int w0, w1, w2, w3;
};

// `fx`, `fy`, `fz` are the pixel's offsets inside the cell from `c000`, `dx`, `dy`, `dz` the steps to the
// next node along each axis. Which of the six tetrahedra holds the pixel follows from the order of the
// offsets: the path from the first to the last corner runs along the axis of the largest offset first.
Tetrahedron PickTetrahedron(const int16_t* c000, int fx, int fy, int fz, int dx, int dy, int dz) {
  if (fx >= fy) {
    if (fy >= fz) return {c000 + dx, c000 + dx + dy, kLutStep - fx, fx - fy, fy - fz, fz};
    if (fx >= fz) return {c000 + dx, c000 + dx + dz, kLutStep - fx, fx - fz, fz - fy, fy};
    return {c000 + dz, c000 + dz + dx, kLutStep - fz, fz - fx, fx - fy, fy};
  }
  if (fz >= fy) return {c000 + dz, c000 + dz + dy, kLutStep - fz, fz - fy, fy - fx, fx};
  if (fz >= fx) return {c000 + dy, c000 + dy + dz, kLutStep - fy, fy - fz, fz - fx, fx};
  return {c000 + dy, c000 + dy + dx, kLutStep - fy, fy - fx, fx - fz, fz};
}

// The three components of a pixel, weighted over the tetrahedron's corners and sRGB-encoded.
void Interpolate(const int16_t* c000, const int16_t* c111, const Tetrahedron& t, const uint8_t* encode, uint8_t* out) {
  for (int k = 0; k < 3; ++k) {
    const int v = (c000[k] * t.w0 + t.n1[k] * t.w1 + t.n2[k] * t.w2 + c111[k] * t.w3 + kLutStep / 2) / kLutStep;
    out[k] = encode[v < 0 ? 0 : (v > kLutScale ? kLutScale : v)];
  }
}

struct Lut3D {
  std::vector<int16_t> table;  // [x][y][z][3], x the first byte of a pixel

  // `transformFloat` gives linear sRGB as floats (0..1, beyond for colours outside the sRGB gamut).
  void Build(cmsHTRANSFORM transformFloat) {
    const size_t nodes = static_cast<size_t>(kLutNodes) * kLutNodes * kLutNodes;
    std::vector<uint8_t> grid(nodes * 3);
    size_t i = 0;
    for (int x = 0; x < kLutNodes; ++x)
      for (int y = 0; y < kLutNodes; ++y)
        for (int z = 0; z < kLutNodes; ++z, i += 3) {
          grid[i] = static_cast<uint8_t>(x * kLutStep);
          grid[i + 1] = static_cast<uint8_t>(y * kLutStep);
          grid[i + 2] = static_cast<uint8_t>(z * kLutStep);
        }
    std::vector<float> values(nodes * 3);
    cmsDoTransform(transformFloat, grid.data(), values.data(), static_cast<cmsUInt32Number>(nodes));
    table.resize(nodes * 3);
    for (size_t k = 0; k < values.size(); ++k)
      table[k] = static_cast<int16_t>(std::lround(std::clamp(static_cast<double>(values[k]), -3.9, 3.9) * kLutScale));
  }

  // Converts `width` pixels of `bytes` bytes each (the first three are the components) into three
  // bytes each; `out` may be `in` when both have three bytes per pixel.
  void Apply(const uint8_t* in, int bytes, uint8_t* out, int width) const {
    constexpr int sz = 3, sy = kLutNodes * 3, sx = kLutNodes * kLutNodes * 3;
    const int16_t* t = table.data();
    const uint8_t* encode = Encoder().level;
    for (int p = 0; p < width; ++p, in += bytes, out += 3) {
      const int a = in[0], b = in[1], c = in[2];
      const int xi = a / kLutStep, yi = b / kLutStep, zi = c / kLutStep;
      const int fx = a - xi * kLutStep, fy = b - yi * kLutStep, fz = c - zi * kLutStep;
      // Neighbours beyond the last node are never weighted (their fraction is 0): stay inside.
      const int dx = xi + 1 < kLutNodes ? sx : 0, dy = yi + 1 < kLutNodes ? sy : 0, dz = zi + 1 < kLutNodes ? sz : 0;
      const int16_t* c000 = t + xi * sx + yi * sy + zi * sz;
      const Tetrahedron cell = PickTetrahedron(c000, fx, fy, fz, dx, dy, dz);
      Interpolate(c000, c000 + dx + dy + dz, cell, encode, out);
    }
  }
};

// The conversion of a matrix/TRC RGB profile into linear sRGB: a tone curve per channel and a 3x3
// matrix (both profiles' colorants are adapted to the D50 connection space), as Little CMS itself
// evaluates such profiles, then the sRGB encoding. Exact, and only a few operations per pixel.
struct MatrixShaper {
  float curve[3][256];
  float matrix[3][3];

  static bool Colorants(cmsHPROFILE profile, double m[3][3]) {
    const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (int c = 0; c < 3; ++c) {
      const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
      if (!xyz) return false;
      m[0][c] = xyz->X;
      m[1][c] = xyz->Y;
      m[2][c] = xyz->Z;
    }
    return true;
  }

  static bool Invert(const double m[3][3], double out[3][3]) {
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                       m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                       m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    if (std::abs(det) < 1e-12) return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) {
        const int r1 = (c + 1) % 3, r2 = (c + 2) % 3, c1 = (r + 1) % 3, c2 = (r + 2) % 3;
        out[r][c] = (m[r1][c1] * m[r2][c2] - m[r1][c2] * m[r2][c1]) / det;
      }
    return true;
  }

  // False when the profile is not a matrix/TRC RGB profile.
  bool Build(cmsHPROFILE profile, cmsHPROFILE srgb) {
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile)) return false;
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
      const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[c]));
      if (!trc) return false;
      for (int v = 0; v < 256; ++v) curve[c][v] = cmsEvalToneCurveFloat(trc, static_cast<cmsFloat32Number>(v / 255.0));
    }
    double in[3][3], out[3][3], inverse[3][3];
    if (!Colorants(profile, in) || !Colorants(srgb, out) || !Invert(out, inverse)) return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        matrix[r][c] =
            static_cast<float>(inverse[r][0] * in[0][c] + inverse[r][1] * in[1][c] + inverse[r][2] * in[2][c]);
    return true;
  }

  // `order` gives the byte positions of red, green and blue; `out` may be `in` for three-byte pixels.
  void Apply(const uint8_t* in, int bytes, int r, int g, int b, uint8_t* out, int width) const {
    const uint8_t* encode = Encoder().level;
    for (int p = 0; p < width; ++p, in += bytes, out += 3) {
      const float lr = curve[0][in[r]], lg = curve[1][in[g]], lb = curve[2][in[b]];
      for (int k = 0; k < 3; ++k) {
        const float v = (matrix[k][0] * lr + matrix[k][1] * lg + matrix[k][2] * lb) * kLutScale + 0.5f;
        out[k] = encode[v <= 0.0f ? 0 : (v >= kLutScale ? kLutScale : static_cast<int>(v))];
      }
    }
  }
};

// The way back: sRGB into a matrix/TRC RGB profile, with its inverse tone curves as tables over the
// square root of linear light (fine steps in the shadows, where gamma curves are steepest).
constexpr int kRootSteps = 4096;

struct MatrixShaperOut {
  float decode[256];
  float matrix[3][3];
  uint8_t curve[3][kRootSteps + 1];

  bool Build(cmsHPROFILE profile, cmsHPROFILE srgb) {
    if (cmsGetColorSpace(profile) != cmsSigRgbData || !cmsIsMatrixShaper(profile)) return false;
    double in[3][3], out[3][3], inverse[3][3];
    if (!MatrixShaper::Colorants(srgb, in) || !MatrixShaper::Colorants(profile, out) ||
        !MatrixShaper::Invert(out, inverse))
      return false;
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c)
        matrix[r][c] =
            static_cast<float>(inverse[r][0] * in[0][c] + inverse[r][1] * in[1][c] + inverse[r][2] * in[2][c]);
    for (int v = 0; v < 256; ++v) {
      decode[v] = static_cast<float>(SrgbToLinear(v / 255.0));
    }
    const cmsTagSignature trcs[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
    for (int c = 0; c < 3; ++c) {
      const auto* trc = static_cast<const cmsToneCurve*>(cmsReadTag(profile, trcs[c]));
      cmsToneCurve* reverse = trc ? cmsReverseToneCurve(trc) : nullptr;
      if (!reverse) return false;
      for (int i = 0; i <= kRootSteps; ++i) {
        const double root = static_cast<double>(i) / kRootSteps;
        const double level = cmsEvalToneCurveFloat(reverse, static_cast<cmsFloat32Number>(root * root));
        curve[c][i] = static_cast<uint8_t>(std::lround(std::clamp(level, 0.0, 1.0) * 255.0));
      }
      cmsFreeToneCurve(reverse);
    }
    return true;
  }

  void Apply(const uint8_t* rgb, uint8_t* out, int width) const {
    for (int p = 0; p < width; ++p, rgb += 3, out += 3) {
      const float lr = decode[rgb[0]], lg = decode[rgb[1]], lb = decode[rgb[2]];
      for (int k = 0; k < 3; ++k) {
        const float l = matrix[k][0] * lr + matrix[k][1] * lg + matrix[k][2] * lb;
        const float v = l <= 0.0f ? 0.0f : std::sqrt(l) * kRootSteps + 0.5f;
        out[k] = curve[k][v >= kRootSteps ? kRootSteps : static_cast<int>(v)];
      }
    }
  }
};

// The name of the default profile of a colour order: what the buffer is taken to be without a profile
// of its own, and what a placeholder in the output slot asks for.
const char* DefaultProfileName(int32_t order) {
  switch (order) {
    case KO_Gray:
      return "default Gray (sRGB tone curve)";
    case KO_CMYK:
      return "default CMYK";
    case KO_Lab:
      return "CIE Lab D50";
    default:
      return "sRGB IEC61966-2.1 (default)";
  }
}

// A placeholder in the output slot asks for the default profile of its colour space.
void TakePlaceholder(OutputTarget target, int32_t* order, std::string* description) {
  switch (target) {
    case OutputTarget::DefaultGray:
      *order = KO_Gray;
      break;
    case OutputTarget::DefaultCmyk:
      *order = KO_CMYK;
      break;
    case OutputTarget::DefaultLab:
      *order = KO_Lab;
      break;
    default:
      return;
  }
  *description = DefaultProfileName(*order);
}

// Fails, with a text, when a line of `bytesPerLine` bytes cannot hold `width` pixels of `order`.
bool LinesHold(uint32_t width, uint32_t bytesPerLine, int32_t order, std::string* error) {
  const uint64_t needed = static_cast<uint64_t>(width) * BytesPerPixel(order);
  if (needed <= bytesPerLine) return true;
  *error = "the output lines (" + std::to_string(bytesPerLine) + " bytes) cannot hold " + std::to_string(width) +
           " pixels of " + std::to_string(BytesPerPixel(order)) + " bytes";
  return false;
}

// The one-line account of the whole conversion, for the results record.
std::string ConversionSummary(const ImageResults& results, int32_t order, const std::string& description) {
  std::string text = std::string("input ") + SpaceName(results.inputColorSpace) +
                     (results.inputProfileApplied ? " through its embedded profile" : " as default") +
                     " -> working sRGB -> output " + SpaceName(order);
  if (results.outputProfileApplied) text += " through " + description;
  if (results.cmsError) text += " (colour management error " + std::to_string(results.cmsError) + ")";
  return text;
}

}  // namespace

OutputTarget PlaceholderTarget(const uint8_t* data, int32_t size) {
  switch (ProfilePlaceholderOrder(data, size)) {
    case KO_Gray:
      return OutputTarget::DefaultGray;
    case KO_CMYK:
      return OutputTarget::DefaultCmyk;
    case KO_Lab:
      return OutputTarget::DefaultLab;
    default:
      return OutputTarget::None;
  }
}

int BytesPerPixel(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_Gray:
      return 1;
    case KO_CMYK:
    case KO_BGRA:
    case KO_RGBA:
    case KO_ABGR:
    case KO_ARGB:
      return 4;
    default:
      return 3;
  }
}

struct ColourManagement::Impl {
  TransformPtr in;                             // buffer -> working sRGB, or null for the built-in conversions
  TransformPtr out;                            // working sRGB -> output, or null for the built-in conversions
  std::unique_ptr<Lut3D> inLut;                // `in` as a table, for three-byte inputs
  std::unique_ptr<MatrixShaper> inMatrix;      // `in` as curves and a matrix, for matrix/TRC RGB profiles
  std::unique_ptr<MatrixShaperOut> outMatrix;  // `out` the same way
  cmsContext context = nullptr;
  // The table of a conversion of three-byte pixels into sRGB, made from a floating-point twin of it.
  std::unique_ptr<Lut3D> Table(cmsHPROFILE from, cmsUInt32Number fromType) const {
    // sRGB primaries and white with a linear tone curve: floats in linear light, unclipped.
    const cmsCIExyY white = {0.3127, 0.3290, 1.0};
    const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}};
    cmsToneCurve* linear = cmsBuildGamma(context, 1.0);
    if (!linear) return nullptr;
    cmsToneCurve* curves[3] = {linear, linear, linear};
    ProfilePtr to(cmsCreateRGBProfileTHR(context, &white, &primaries, curves));
    cmsFreeToneCurve(linear);
    if (!to) return nullptr;
    TransformPtr twin(cmsCreateTransformTHR(context, from, fromType, to.get(), TYPE_RGB_FLT, INTENT_PERCEPTUAL,
                                            cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION));
    if (!twin) return nullptr;
    auto lut = std::make_unique<Lut3D>();
    lut->Build(twin.get());
    return lut;
  }
  Impl() {
    context = cmsCreateContext(nullptr, nullptr);
    if (context) cmsSetLogErrorHandlerTHR(context, LogErrorsNowhere);
  }
  ~Impl() {
    in.reset();
    out.reset();
    if (context) cmsDeleteContext(context);
  }
  ProfilePtr Open(const uint8_t* data, int32_t size) const {
    if (!data || size <= 0) return ProfilePtr();
    return ProfilePtr(cmsOpenProfileFromMemTHR(context, data, static_cast<cmsUInt32Number>(size)));
  }
  ProfilePtr Srgb() const { return ProfilePtr(cmsCreate_sRGBProfileTHR(context)); }
  ProfilePtr Lab() const { return ProfilePtr(cmsCreateLab4ProfileTHR(context, nullptr)); }
  TransformPtr Make(cmsHPROFILE from, cmsUInt32Number fromType, cmsHPROFILE to, cmsUInt32Number toType) const {
    return TransformPtr(cmsCreateTransformTHR(context, from, fromType, to, toType, INTENT_PERCEPTUAL,
                                              cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION));
  }

  // The way in through `profile`, the fastest exact way that it allows: curves and a matrix, a table
  // for other three-byte inputs, else Little CMS pixel by pixel. False when none can be made.
  bool BuildInput(cmsHPROFILE profile, cmsHPROFILE srgb, int32_t order) {
    auto matrix = std::make_unique<MatrixShaper>();
    if (matrix->Build(profile, srgb))
      inMatrix = std::move(matrix);
    else if (BytesPerPixel(order) == 3)
      inLut = Table(profile, LcmsType(order));
    if (!inMatrix && !inLut) in = Make(profile, LcmsType(order), srgb, TYPE_RGB_8);
    return in || inLut || inMatrix;
  }

  // The way in through the profile embedded in the image. A profile that cannot be read, does not
  // describe the buffer's colour space or cannot be applied leaves the default in place: cmsError is
  // set and `note` says why.
  void UseEmbeddedProfile(const ImageInfo& info, int32_t order, ImageResults* results, std::string* description,
                          std::string* note) {
    ProfilePtr profile = Open(info.pInIccProfileData, info.inIccProfileDataSize);
    const int32_t space = profile ? OrderOfSpace(cmsGetColorSpace(profile.get())) : -1;
    if (!profile || !SameFamily(space, order)) {
      results->cmsError = -1;
      *note = profile ? "embedded profile does not match the pixels, default used"
                      : "embedded profile unreadable, default used";
      return;
    }
    ProfilePtr srgb = Srgb();
    if (!BuildInput(profile.get(), srgb.get(), order)) {
      results->cmsError = -1;
      *note = "embedded profile cannot be applied, default used";
      return;
    }
    results->inputProfileApplied = 1;
    *description = Description(profile.get());
    if (description->empty()) *description = "embedded profile";
  }

  // Lab buffers have no working-space default of their own: they enter through the built-in Lab D50
  // profile.
  void UseDefaultLabInput() {
    ProfilePtr lab = Lab();
    inLut = Table(lab.get(), TYPE_Lab_8);
    if (!inLut) {
      ProfilePtr srgb = Srgb();
      in = Make(lab.get(), TYPE_Lab_8, srgb.get(), TYPE_RGB_8);
    }
  }

  // Reads the output profile slot: a placeholder asks for a default, anything else must be a profile
  // of a colour space the engine converts into (whose order then replaces `order`, unless both are
  // RGB). An unusable profile is left out: cmsError is set and `description` says why.
  OutputTarget OpenOutputSlot(const ImageInfo& info, int32_t* order, ImageResults* results, std::string* description,
                              ProfilePtr* profile) const {
    const OutputTarget target = PlaceholderTarget(info.pOutIccProfileData, info.outIccProfileDataSize);
    if (target != OutputTarget::None) return target;
    *profile = Open(info.pOutIccProfileData, info.outIccProfileDataSize);
    const int32_t space = *profile ? OrderOfSpace(cmsGetColorSpace(profile->get())) : -1;
    if (space < 0) {
      results->cmsError = results->cmsError ? -3 : -2;
      *description = *profile ? "output profile of an unsupported colour space, not applied"
                              : "output profile unreadable, not applied";
      profile->reset();
      return OutputTarget::None;
    }
    if (!(space == KO_RGB && IsRgbFamily(*order))) *order = space;
    return OutputTarget::Profile;
  }

  // The way out through `profile`: curves and a matrix for matrix/TRC RGB profiles, else Little CMS.
  // False when neither can be made.
  bool BuildOutput(cmsHPROFILE profile, cmsHPROFILE srgb, int32_t order) {
    auto matrix = std::make_unique<MatrixShaperOut>();
    if (IsRgbFamily(order) && matrix->Build(profile, srgb))
      outMatrix = std::move(matrix);
    else
      out = Make(srgb, TYPE_RGB_8, profile, IsRgbFamily(order) ? TYPE_RGB_8 : LcmsType(order));
    return out || outMatrix;
  }

  // The way out through the output profile. One that cannot be applied sets cmsError, and the rows
  // leave as working RGB (grey stays grey).
  void UseOutputProfile(cmsHPROFILE profile, cmsHPROFILE srgb, int32_t* order, ImageResults* results,
                        std::string* description) {
    if (BuildOutput(profile, srgb, *order)) {
      results->outputProfileApplied = 1;
      *description = Description(profile);
      if (description->empty()) *description = "output profile";
    } else {
      results->cmsError = results->cmsError ? -3 : -2;
      *description = "output profile cannot be applied";
      if (!IsRgbFamily(*order) && *order != KO_Gray) *order = KO_RGB;
    }
  }

  // Lab output without a profile that converts into it leaves through the built-in Lab D50 profile.
  void UseDefaultLabOutput(cmsHPROFILE srgb) {
    ProfilePtr lab = Lab();
    out = Make(srgb, TYPE_RGB_8, lab.get(), TYPE_Lab_8);
  }
};

ColourManagement::ColourManagement() : impl_(std::make_unique<Impl>()) {}
ColourManagement::~ColourManagement() = default;

void ColourManagement::PrepareInput(const KoImage& image, ImageResults* results) {
  inputOrder_ = image.colorOrder;
  impl_->in.reset();
  impl_->inLut.reset();
  impl_->inMatrix.reset();
  results->inputColorSpace = IsRgbFamily(inputOrder_) ? KO_RGB : inputOrder_;
  results->inputProfileApplied = 0;
  std::string description;
  std::string note;
  const ImageInfo& info = image.info;
  if (info.pInIccProfileData && info.inIccProfileDataSize > 0)
    impl_->UseEmbeddedProfile(info, inputOrder_, results, &description, &note);
  if (!results->inputProfileApplied && inputOrder_ == KO_Lab) impl_->UseDefaultLabInput();
  if (description.empty()) description = DefaultProfileName(inputOrder_);
  if (!note.empty()) description += " [" + note + "]";
  CopyText(results->inputProfileDescription, description);
}

bool ColourManagement::PrepareOutput(const ImageInfo& info, int32_t requestedOrder, bool inPlace, uint32_t width,
                                     uint32_t bytesPerLine, ImageResults* results, std::string* error) {
  impl_->out.reset();
  impl_->outMatrix.reset();
  results->outputProfileApplied = 0;
  int32_t order = requestedOrder;
  // The in-place path gives back RGB for grey, CMYK and Lab buffers unless a profile asks for them.
  if (inPlace && (order == KO_CMYK || order == KO_Lab)) order = KO_RGB;
  std::string description;
  OutputTarget target = OutputTarget::None;
  ProfilePtr profile;
  if (info.pOutIccProfileData && info.outIccProfileDataSize > 0)
    target = impl_->OpenOutputSlot(info, &order, results, &description, &profile);
  TakePlaceholder(target, &order, &description);
  if (!IsRgbFamily(order) && order != KO_Gray && order != KO_CMYK && order != KO_Lab) order = KO_RGB;
  if (!LinesHold(width, bytesPerLine, order, error)) return false;
  ProfilePtr srgb = impl_->Srgb();
  if (target == OutputTarget::Profile)
    impl_->UseOutputProfile(profile.get(), srgb.get(), &order, results, &description);
  else if (target != OutputTarget::None)
    results->outputProfileApplied = 1;
  if (order == KO_Lab && !impl_->out) impl_->UseDefaultLabOutput(srgb.get());
  outputOrder_ = order;
  CopyText(results->outputProfileDescription, description);
  CopyText(results->iccInfo, ConversionSummary(*results, order, description));
  return true;
}

bool ColourManagement::InputIsWorkingRgb() const {
  return inputOrder_ == KO_RGB && !impl_->in && !impl_->inLut && !impl_->inMatrix;
}
bool ColourManagement::OutputIsWorkingRgb() const { return outputOrder_ == KO_RGB && !impl_->out && !impl_->outMatrix; }

void ColourManagement::RowToWorking(const uint8_t* source, uint8_t* rgb, int width) const {
  if (impl_->inMatrix) {
    const RgbLayout l = LayoutOf(inputOrder_);
    impl_->inMatrix->Apply(source, l.bytes, l.r, l.g, l.b, rgb, width);
    return;
  }
  if (impl_->inLut) {
    impl_->inLut->Apply(source, BytesPerPixel(inputOrder_), rgb, width);
    return;
  }
  if (impl_->in) {
    if (source == rgb) {  // a row converted in place goes through a copy
      std::vector<uint8_t> copy(source, source + static_cast<size_t>(width) * BytesPerPixel(inputOrder_));
      cmsDoTransform(impl_->in.get(), copy.data(), rgb, static_cast<cmsUInt32Number>(width));
    } else {
      cmsDoTransform(impl_->in.get(), source, rgb, static_cast<cmsUInt32Number>(width));
    }
    return;
  }
  switch (inputOrder_) {
    case KO_Gray:
      for (int x = 0; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = source[x];
      return;
    case KO_CMYK:
      // Without a profile: subtractive mixing of ideal inks.
      for (int x = 0; x < width; ++x) {
        const int k = 255 - source[4 * x + 3];
        for (int c = 0; c < 3; ++c) rgb[3 * x + c] = static_cast<uint8_t>(((255 - source[4 * x + c]) * k + 127) / 255);
      }
      return;
    default: {
      const RgbLayout l = LayoutOf(inputOrder_);
      for (int x = 0; x < width; ++x) {
        const uint8_t* p = source + l.bytes * x;
        const uint8_t r = p[l.r], g = p[l.g], b = p[l.b];
        rgb[3 * x] = r;
        rgb[3 * x + 1] = g;
        rgb[3 * x + 2] = b;
      }
    }
  }
}

void ColourManagement::RowFromWorking(const uint8_t* rgb, const uint8_t* alpha, uint8_t* destination, int width) const {
  if (impl_->out && !IsRgbFamily(outputOrder_)) {
    if (destination == rgb) {  // a row converted in place goes through a copy
      std::vector<uint8_t> copy(rgb, rgb + static_cast<size_t>(width) * 3);
      cmsDoTransform(impl_->out.get(), copy.data(), destination, static_cast<cmsUInt32Number>(width));
    } else {
      cmsDoTransform(impl_->out.get(), rgb, destination, static_cast<cmsUInt32Number>(width));
    }
    return;
  }
  std::vector<uint8_t> converted;
  if (impl_->outMatrix) {
    converted.resize(static_cast<size_t>(width) * 3);
    impl_->outMatrix->Apply(rgb, converted.data(), width);
    rgb = converted.data();
  } else if (impl_->out) {
    converted.resize(static_cast<size_t>(width) * 3);
    cmsDoTransform(impl_->out.get(), rgb, converted.data(), static_cast<cmsUInt32Number>(width));
    rgb = converted.data();
  }
  switch (outputOrder_) {
    case KO_Gray: {
      const SrgbTables& t = Srgb();
      for (int x = 0; x < width; ++x) {
        const float y = 0.2126f * t.toLinear[rgb[3 * x]] + 0.7152f * t.toLinear[rgb[3 * x + 1]] +
                        0.0722f * t.toLinear[rgb[3 * x + 2]];
        destination[x] = t.fromLinear[std::min(4095, static_cast<int>(y * 4095.0f + 0.5f))];
      }
      return;
    }
    case KO_CMYK:
      // Without a profile: full grey-component replacement with ideal inks.
      for (int x = 0; x < width; ++x) {
        const int r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        const int maxc = std::max(r, std::max(g, b));
        uint8_t* p = destination + 4 * x;
        p[3] = static_cast<uint8_t>(255 - maxc);
        if (maxc == 0) {
          p[0] = p[1] = p[2] = 0;
        } else {
          p[0] = static_cast<uint8_t>(((maxc - r) * 255 + maxc / 2) / maxc);
          p[1] = static_cast<uint8_t>(((maxc - g) * 255 + maxc / 2) / maxc);
          p[2] = static_cast<uint8_t>(((maxc - b) * 255 + maxc / 2) / maxc);
        }
      }
      return;
    default: {
      const RgbLayout l = LayoutOf(outputOrder_);
      for (int x = 0; x < width; ++x) {
        uint8_t* p = destination + l.bytes * x;
        const uint8_t r = rgb[3 * x], g = rgb[3 * x + 1], b = rgb[3 * x + 2];
        p[l.r] = r;
        p[l.g] = g;
        p[l.b] = b;
        if (l.alpha >= 0) p[l.alpha] = alpha ? alpha[x] : 255;
      }
    }
  }
}

}  // namespace quilmo_engine
