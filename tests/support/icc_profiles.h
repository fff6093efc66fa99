#pragma once
// ICC profiles made by Little CMS for the tests (no profile file of any package is copied), and the
// flaws of a profile that libpng's checks find when a PNG writer embeds it: those it lets pass (the
// profile is embedded as it is) and those it refuses whole (a PNG save fails with libpng's reason on
// both paths), with a profile of another colour space, which the writers leave out.

#include <lcms2.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/record_support.h"

namespace testing_support {

inline std::vector<uint8_t> SrgbProfileBytes() { return ProfileBytes(cmsCreate_sRGBProfile()); }

// Grey with a linear tone curve: its samples mean something else than sRGB grey (128 is sRGB 188).
inline std::vector<uint8_t> LinearGreyProfileBytes() {
  cmsToneCurve* linear = cmsBuildGamma(nullptr, 1.0);
  cmsHPROFILE profile = cmsCreateGrayProfile(cmsD50_xyY(), linear);
  cmsFreeToneCurve(linear);
  return ProfileBytes(profile);
}

// A wide-gamut RGB (the primaries of Adobe RGB, D65 white, gamma 2.2).
inline std::vector<uint8_t> WideRgbProfileBytes() {
  const cmsCIExyY white = {0.3127, 0.3290, 1.0};
  const cmsCIExyYTRIPLE primaries = {{0.64, 0.33, 1.0}, {0.21, 0.71, 1.0}, {0.15, 0.06, 1.0}};
  cmsToneCurve* curve = cmsBuildGamma(nullptr, 2.2);
  cmsToneCurve* curves[3] = {curve, curve, curve};
  cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
  cmsFreeToneCurve(curve);
  return ProfileBytes(profile);
}

namespace icc_detail {

inline void Put32(std::vector<uint8_t>& p, size_t at, uint32_t v) {
  p[at] = static_cast<uint8_t>(v >> 24);
  p[at + 1] = static_cast<uint8_t>(v >> 16);
  p[at + 2] = static_cast<uint8_t>(v >> 8);
  p[at + 3] = static_cast<uint8_t>(v);
}
inline uint32_t Get32(const std::vector<uint8_t>& p, size_t at) {
  return static_cast<uint32_t>(p[at]) << 24 | p[at + 1] << 16 | p[at + 2] << 8 | p[at + 3];
}
constexpr size_t kFirstTagOffset = 128 + 4 + 4;  // tag count, then the first tag's signature

}  // namespace icc_detail

// The profile with the PCS illuminant of its header (bytes 68 to 79) set to D65 instead of D50.
inline std::vector<uint8_t> WithD65Illuminant(std::vector<uint8_t> profile) {
  icc_detail::Put32(profile, 68, 0x0000F351);  // X 0.9505
  icc_detail::Put32(profile, 72, 0x00010000);  // Y 1.0
  icc_detail::Put32(profile, 76, 0x000116CC);  // Z 1.0891
  return profile;
}

enum class ProfileOutcome { kEmbedded, kRefused, kLeftOut };

struct ProfileFault {
  const char* name;
  std::vector<uint8_t> profile;  // the sRGB profile of SrgbProfileBytes with the flaw
  ProfileOutcome outcome;
  const char* reason;  // a piece of libpng's text for a refused profile
};

inline std::vector<ProfileFault> ProfileFaults() {
  using icc_detail::Put32;
  const std::vector<uint8_t> srgb = SrgbProfileBytes();
  const auto patched = [&](size_t at, uint32_t value) {
    std::vector<uint8_t> p = srgb;
    Put32(p, at, value);
    return p;
  };
  std::vector<uint8_t> padded = srgb;
  padded.insert(padded.end(), 4, 0);
  const uint32_t firstTag = icc_detail::Get32(srgb, icc_detail::kFirstTagOffset);
  const auto size = static_cast<uint32_t>(srgb.size());
  return {
      {"PCS illuminant D65", WithD65Illuminant(srgb), ProfileOutcome::kEmbedded, ""},
      {"rendering intent 5", patched(64, 5), ProfileOutcome::kEmbedded, ""},
      {"NamedColor class", patched(12, 0x6E6D636C), ProfileOutcome::kEmbedded, ""},
      {"tag start not a multiple of 4", patched(icc_detail::kFirstTagOffset, firstTag + 2), ProfileOutcome::kEmbedded,
       ""},
      {"length field beyond the data", patched(0, size + 4), ProfileOutcome::kRefused, "length does not match profile"},
      {"bytes after the declared length", padded, ProfileOutcome::kRefused, "length does not match profile"},
      {"tag outside the profile", patched(icc_detail::kFirstTagOffset, size + 64), ProfileOutcome::kRefused,
       "tag outside profile"},
      {"rendering intent FFFFh", patched(64, 0xFFFF), ProfileOutcome::kRefused, "invalid rendering intent"},
      {"Abstract class", patched(12, 0x61627374), ProfileOutcome::kRefused, "Abstract ICC profile"},
      {"DeviceLink class", patched(12, 0x6C696E6B), ProfileOutcome::kRefused, "DeviceLink ICC profile class"},
      {"grey profile for RGB pixels", LinearGreyProfileBytes(), ProfileOutcome::kLeftOut, ""},
  };
}

}  // namespace testing_support
