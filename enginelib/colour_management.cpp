/*
 * Moves pixel rows between the caller's colour order and a working buffer of 8-bit sRGB triplets,
 * through LittleCMS transforms when an embedded or output ICC profile can be used and through
 * built-in conversions otherwise. PrepareInput and PrepareOutput choose the transforms kept in
 * Impl and the orders inputOrder_ and outputOrder_, and they write descriptions and error codes
 * into ImageResults; RowToWorking and RowFromWorking only read that state. PrepareInput has to run
 * before PrepareOutput, which reads the input's colour space and error code back from the same
 * results.
 */
#include "enginelib/colour_management.h"

#include <lcms2.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "enginelib/engine_internal.h"

namespace quilmo_engine {
namespace {

// Lets unique_ptr own a profile handle; std::unique_ptr never calls its deleter on null, so a
// failed open needs no special case.
struct ProfileCloser {
  void operator()(void* profile) const { cmsCloseProfile(profile); }
};
using ProfilePtr = std::unique_ptr<void, ProfileCloser>;
struct TransformDeleter {
  void operator()(void* transform) const { cmsDeleteTransform(transform); }
};
using TransformPtr = std::unique_ptr<void, TransformDeleter>;

// Byte positions of the colour components of the RGB family of colour orders; alpha -1 when none.
struct RgbLayout {
  // bytes is the stride of one pixel, and the others are byte offsets inside it.
  int bytes, r, g, b, alpha;
};

bool IsRgbFamily(int32_t order) {
  // Treats the range KO_BGRA..KO_ARGB as the four-byte RGB orders, so those constants must stay
  // consecutive.
  return order == KO_BGR || order == KO_RGB || (order >= KO_BGRA && order <= KO_ARGB);
}

// KO_RGB and any order not listed get the plain three-byte layout; KO_ABGR, for example, has alpha
// at byte 0, blue at 1, green at 2 and red at 3.
RgbLayout LayoutOf(int32_t order) {
  switch (order) {
    case KO_BGR: return {3, 2, 1, 0, -1};
    case KO_BGRA: return {4, 2, 1, 0, 3};
    case KO_RGBA: return {4, 0, 1, 2, 3};
    case KO_ABGR: return {4, 3, 2, 1, 0};
    case KO_ARGB: return {4, 1, 2, 3, 0};
    default: return {3, 0, 1, 2, -1};
  }
}

// KO_RGB and any order not listed map to TYPE_RGB_8, matching LayoutOf's default.
cmsUInt32Number LcmsType(int32_t order) {
  switch (order) {
    case KO_BGR: return TYPE_BGR_8;
    case KO_Gray: return TYPE_GRAY_8;
    case KO_CMYK: return TYPE_CMYK_8;
    case KO_Lab: return TYPE_Lab_8;
    case KO_BGRA: return TYPE_BGRA_8;
    case KO_RGBA: return TYPE_RGBA_8;
    case KO_ABGR: return TYPE_ABGR_8;
    case KO_ARGB: return TYPE_ARGB_8;
    default: return TYPE_RGB_8;
  }
}

// The colour order whose buffers a profile of this colour space describes; -1 for any other space.
int32_t OrderOfSpace(cmsColorSpaceSignature space) {
  switch (space) {
    case cmsSigRgbData: return KO_RGB;
    case cmsSigGrayData: return KO_Gray;
    case cmsSigCmykData: return KO_CMYK;
    case cmsSigLabData: return KO_Lab;
    default: return -1;
  }
}

// An RGB profile is therefore accepted for BGR or BGRA pixels, since the LittleCMS type from
// LcmsType handles the byte order.
bool SameFamily(int32_t a, int32_t b) { return a == b || (IsRgbFamily(a) && IsRgbFamily(b)); }

// Gives an empty string when the profile has no readable description, and the caller then uses a
// generic name.
std::string Description(cmsHPROFILE profile) {
  char text[1024] = {0};
  if (cmsGetProfileInfoASCII(profile, cmsInfoDescription, "en", "US", text, sizeof(text)) == 0) return "";
  text[sizeof(text) - 1] = 0;
  return text;
}

// Cuts the text to 1023 bytes plus the terminator, so every destination field must hold at least
// 1024 bytes.
void CopyText(char* field, const std::string& text) {
  const size_t n = std::min(text.size(), static_cast<size_t>(1023));
  std::memcpy(field, text.data(), n);
  field[n] = 0;
}

const char* SpaceName(int32_t order) {
  switch (order) {
    case KO_Gray: return "Gray";
    case KO_CMYK: return "CMYK";
    case KO_Lab: return "Lab";
    default: return "RGB";
  }
}

// sRGB transfer tables shared by the conversions that need linear light.
struct SrgbTables {
  float toLinear[256];
  uint8_t fromLinear[4096];
  // toLinear decodes each sRGB byte. fromLinear encodes linear light quantised to steps of 1/4095,
  // so index 0 gives 0 and index 4095 gives 255.
  SrgbTables() {
    for (int i = 0; i < 256; ++i) {
      const double v = i / 255.0;
      toLinear[i] = static_cast<float>(v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4));
    }
    for (int i = 0; i < 4096; ++i) {
      const double l = i / 4095.0;
      const double v = l <= 0.0031308 ? l * 12.92 : 1.055 * std::pow(l, 1.0 / 2.4) - 0.055;
      fromLinear[i] = static_cast<uint8_t>(std::lround(std::clamp(v, 0.0, 1.0) * 255.0));
    }
  }
};
const SrgbTables& Srgb() {
  // A function-local static is built once, on first use, and C++ makes that initialisation
  // thread-safe.
  static const SrgbTables tables;
  return tables;
}

// Installed as the context's error handler so that LittleCMS prints nothing; failures show up only
// as null profiles or transforms.
void LogErrorsNowhere(cmsContext, cmsUInt32Number, const char*) {}

}  // namespace

// The data is compared as text, without regard to case. The comparison stops at the first zero
// byte, so zero padding inside size still matches. Data outside 9 to 32 bytes is taken for a real
// profile.
OutputTarget PlaceholderTarget(const uint8_t* data, int32_t size) {
  if (!data || size < 9 || size > 32) return OutputTarget::None;
  char text[33] = {0};
  std::memcpy(text, data, static_cast<size_t>(size));
  auto equals = [&](const char* word) {
    size_t i = 0;
    for (; word[i] && text[i]; ++i) {
      if (std::tolower(static_cast<unsigned char>(word[i])) != std::tolower(static_cast<unsigned char>(text[i])))
        return false;
    }
    return word[i] == 0 && text[i] == 0;
  };
  if (equals("Use default CMYK")) return OutputTarget::DefaultCmyk;
  if (equals("Use default Gray")) return OutputTarget::DefaultGray;
  if (equals("Use Lab")) return OutputTarget::DefaultLab;
  return OutputTarget::None;
}

// Agrees with LayoutOf for the RGB orders; Lab and any unknown order count as three bytes.
int BytesPerPixel(int32_t colorOrder) {
  switch (colorOrder) {
    case KO_Gray: return 1;
    case KO_CMYK:
    case KO_BGRA:
    case KO_RGBA:
    case KO_ABGR:
    case KO_ARGB: return 4;
    default: return 3;
  }
}

// Every profile and transform is created in this one context.
struct ColourManagement::Impl {
  TransformPtr in;   // buffer -> working sRGB, or null for the built-in conversions
  TransformPtr out;  // working sRGB -> output, or null for the built-in conversions
  cmsContext context = nullptr;
  Impl() {
    context = cmsCreateContext(nullptr, nullptr);
    if (context) cmsSetLogErrorHandlerTHR(context, LogErrorsNowhere);
  }
  ~Impl() {
    // The transforms are released before the context they were created in is deleted.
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
  // Uses the perceptual intent with black-point compensation and no pixel cache for every
  // transform.
  TransformPtr Make(cmsHPROFILE from, cmsUInt32Number fromType, cmsHPROFILE to, cmsUInt32Number toType) const {
    return TransformPtr(cmsCreateTransformTHR(context, from, fromType, to, toType, INTENT_PERCEPTUAL,
                                              cmsFLAGS_NOCACHE | cmsFLAGS_BLACKPOINTCOMPENSATION));
  }
};

ColourManagement::ColourManagement() : impl_(new Impl) {}
ColourManagement::~ColourManagement() { delete impl_; }

void ColourManagement::PrepareInput(const KoImage& image, ImageResults* results) {
  inputOrder_ = image.colorOrder;
  impl_->in.reset();
  results->inputColorSpace = IsRgbFamily(inputOrder_) ? KO_RGB : inputOrder_;
  results->inputProfileApplied = 0;
  std::string description;
  std::string note;
  const ImageInfo& info = image.info;
  // A profile is used only when it can be read and its colour space matches the pixels' family.
  // Anything else sets cmsError to -1 and falls back to the default conversion.
  if (info.pInIccProfileData && info.inIccProfileDataSize > 0) {
    ProfilePtr profile = impl_->Open(info.pInIccProfileData, info.inIccProfileDataSize);
    const int32_t space = profile ? OrderOfSpace(cmsGetColorSpace(profile.get())) : -1;
    if (!profile || !SameFamily(space, inputOrder_)) {
      results->cmsError = -1;
      note = profile ? "embedded profile does not match the pixels, default used" : "embedded profile unreadable, default used";
    } else {
      ProfilePtr srgb = impl_->Srgb();
      impl_->in = impl_->Make(profile.get(), LcmsType(inputOrder_), srgb.get(), TYPE_RGB_8);
      if (impl_->in) {
        results->inputProfileApplied = 1;
        description = Description(profile.get());
        if (description.empty()) description = "embedded profile";
      } else {
        results->cmsError = -1;
        note = "embedded profile cannot be applied, default used";
      }
    }
  }
  // Lab has no hand-written path in RowToWorking, so without a profile it still gets a built-in
  // transform from Lab D50 to sRGB.
  if (!impl_->in && inputOrder_ == KO_Lab) {
    ProfilePtr lab = impl_->Lab();
    ProfilePtr srgb = impl_->Srgb();
    impl_->in = impl_->Make(lab.get(), TYPE_Lab_8, srgb.get(), TYPE_RGB_8);
  }
  if (description.empty()) {
    switch (inputOrder_) {
      case KO_Gray: description = "default Gray (sRGB tone curve)"; break;
      case KO_CMYK: description = "default CMYK"; break;
      case KO_Lab: description = "CIE Lab D50"; break;
      default: description = "sRGB IEC61966-2.1 (default)"; break;
    }
  }
  if (!note.empty()) description += " [" + note + "]";
  CopyText(results->inputProfileDescription, description);
}

bool ColourManagement::PrepareOutput(const ImageInfo& info, int32_t requestedOrder, bool inPlace, uint32_t width,
                                     uint32_t bytesPerLine, ImageResults* results, std::string* error) {
  impl_->out.reset();
  results->outputProfileApplied = 0;
  int32_t order = requestedOrder;
  // The in-place path gives back RGB for grey, CMYK and Lab buffers unless a profile asks for them.
  if (inPlace && (order == KO_CMYK || order == KO_Lab)) order = KO_RGB;
  std::string description;
  OutputTarget target = OutputTarget::None;
  ProfilePtr profile;
  if (info.pOutIccProfileData && info.outIccProfileDataSize > 0) {
    target = PlaceholderTarget(info.pOutIccProfileData, info.outIccProfileDataSize);
    if (target == OutputTarget::None) {
      profile = impl_->Open(info.pOutIccProfileData, info.outIccProfileDataSize);
      const int32_t space = profile ? OrderOfSpace(cmsGetColorSpace(profile.get())) : -1;
      if (space < 0) {
        // -2 marks an output failure alone and -3 an output failure after an input failure.
        results->cmsError = results->cmsError ? -3 : -2;
        description = profile ? "output profile of an unsupported colour space, not applied"
                              : "output profile unreadable, not applied";
        profile.reset();
      } else {
        target = OutputTarget::Profile;
        // The profile's colour space decides the order, except that an RGB profile keeps a
        // requested RGB-family order such as BGRA.
        if (!(space == KO_RGB && IsRgbFamily(order))) order = space;
      }
    }
  }
  switch (target) {
    case OutputTarget::DefaultGray: order = KO_Gray; description = "default Gray (sRGB tone curve)"; break;
    case OutputTarget::DefaultCmyk: order = KO_CMYK; description = "default CMYK"; break;
    case OutputTarget::DefaultLab: order = KO_Lab; description = "CIE Lab D50"; break;
    default: break;
  }
  // Unknown orders fall back to plain RGB.
  if (!IsRgbFamily(order) && order != KO_Gray && order != KO_CMYK && order != KO_Lab) order = KO_RGB;
  // 64-bit arithmetic keeps width times four from wrapping. For example, 1000 BGRA pixels need
  // 4000 bytes per line.
  const uint64_t needed = static_cast<uint64_t>(width) * BytesPerPixel(order);
  if (needed > bytesPerLine) {
    *error = "the output lines (" + std::to_string(bytesPerLine) + " bytes) cannot hold " + std::to_string(width) +
             " pixels of " + std::to_string(BytesPerPixel(order)) + " bytes";
    return false;
  }
  ProfilePtr srgb = impl_->Srgb();
  if (target == OutputTarget::Profile) {
    impl_->out = impl_->Make(srgb.get(), TYPE_RGB_8, profile.get(), IsRgbFamily(order) ? TYPE_RGB_8 : LcmsType(order));
    if (impl_->out) {
      results->outputProfileApplied = 1;
      description = Description(profile.get());
      if (description.empty()) description = "output profile";
    } else {
      results->cmsError = results->cmsError ? -3 : -2;
      description = "output profile cannot be applied";
      // Without a transform, CMYK and Lab output fall back to RGB, while Gray keeps its built-in
      // conversion.
      if (!IsRgbFamily(order) && order != KO_Gray) order = KO_RGB;
    }
  } else if (target != OutputTarget::None) {
    // The placeholder targets count as applied although they use the built-in conversions, or the
    // Lab transform just below.
    results->outputProfileApplied = 1;
  }
  // Lab output always needs a transform, whether from a failed profile or a placeholder.
  if (order == KO_Lab && !impl_->out) {
    ProfilePtr lab = impl_->Lab();
    impl_->out = impl_->Make(srgb.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_8);
  }
  outputOrder_ = order;
  CopyText(results->outputProfileDescription, description);
  std::string infoText = std::string("input ") + SpaceName(results->inputColorSpace) +
                         (results->inputProfileApplied ? " through its embedded profile" : " as default") +
                         " -> working sRGB -> output " + SpaceName(order);
  if (results->outputProfileApplied) infoText += " through " + description;
  if (results->cmsError) infoText += " (colour management error " + std::to_string(results->cmsError) + ")";
  CopyText(results->iccInfo, infoText);
  return true;
}

// True only when rows already hold plain RGB with no transform, so that no conversion is needed.
bool ColourManagement::InputIsWorkingRgb() const { return inputOrder_ == KO_RGB && !impl_->in; }
bool ColourManagement::OutputIsWorkingRgb() const { return outputOrder_ == KO_RGB && !impl_->out; }

// rgb must hold 3 * width bytes. The source holds width pixels in inputOrder_, or in the profile's
// layout when a transform is set.
void ColourManagement::RowToWorking(const uint8_t* source, uint8_t* rgb, int width) const {
  if (impl_->in) {
    cmsDoTransform(impl_->in.get(), source, rgb, static_cast<cmsUInt32Number>(width));
    return;
  }
  switch (inputOrder_) {
    case KO_Gray:
      for (int x = 0; x < width; ++x) rgb[3 * x] = rgb[3 * x + 1] = rgb[3 * x + 2] = source[x];
      return;
    case KO_CMYK:
      // Without a profile: subtractive mixing of ideal inks.
      for (int x = 0; x < width; ++x) {
        // With k the inverse of black, C = M = Y = K = 0 gives 255 in every channel, and K = 255
        // gives 0 whatever the other inks are.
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
  // A non-RGB profile output writes straight into the destination. An RGB-family output goes
  // through a temporary triplet buffer and is then repacked, with alpha, by the default branch.
  if (impl_->out && !IsRgbFamily(outputOrder_)) {
    cmsDoTransform(impl_->out.get(), rgb, destination, static_cast<cmsUInt32Number>(width));
    return;
  }
  std::vector<uint8_t> converted;
  if (impl_->out) {
    converted.resize(static_cast<size_t>(width) * 3);
    cmsDoTransform(impl_->out.get(), rgb, converted.data(), static_cast<cmsUInt32Number>(width));
    rgb = converted.data();
  }
  switch (outputOrder_) {
    case KO_Gray: {
      const SrgbTables& t = Srgb();
      for (int x = 0; x < width; ++x) {
        // Luminance is mixed in linear light with Rec. 709 weights and encoded again; white, with
        // y = 1, reaches index 4095 and gives 255.
        const float y = 0.2126f * t.toLinear[rgb[3 * x]] + 0.7152f * t.toLinear[rgb[3 * x + 1]] +
                        0.0722f * t.toLinear[rgb[3 * x + 2]];
        // std::min keeps float rounding from indexing past the table.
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
        // Full grey replacement puts all the shared darkness into K. For r 200, g 100, b 0 that
        // gives K 55, C 0, M 128 and Y 255.
        p[3] = static_cast<uint8_t>(255 - maxc);
        // Pure black is carried by K alone, which also avoids dividing by zero.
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
        // When no alpha plane is given, the alpha byte is written as opaque 255.
        if (l.alpha >= 0) p[l.alpha] = alpha ? alpha[x] : 255;
      }
    }
  }
}

}  // namespace quilmo_engine
