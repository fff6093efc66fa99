// The placeholder output profiles: the text each colour order asks with, and the colour order a slot
// asks for. (Which slots count as placeholders is the writers' rule: imagefile/icc_resolution_test.cpp
// and enginelib/codecs_test.cpp run the same cases through both writers.)
#include "engine/profile_placeholders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

int32_t OrderOfSlot(const std::string& bytes) {
  return ProfilePlaceholderOrder(reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<int32_t>(bytes.size()));
}

std::string Slot(const char* text) {
  std::string bytes(kPlaceholderSlotSize, '\0');
  std::memcpy(bytes.data(), text, std::strlen(text));
  return bytes;
}

TEST(ProfilePlaceholders, EachColourOrderAsksWithItsOwnText) {
  const struct {
    int32_t order;
    const char* text;
  } cases[] = {{KO_BGR, nullptr},
               {KO_RGB, nullptr},
               {KO_Gray, "Use default Gray"},
               {KO_CMYK, "Use default CMYK"},
               {KO_Lab, "Use Lab"},
               {KO_BGRA, nullptr},
               {KO_RGBA, nullptr},
               {KO_ABGR, nullptr},
               {KO_ARGB, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.order);
    const char* text = ProfilePlaceholderText(c.order);
    if (c.text == nullptr) {
      EXPECT_EQ(text, nullptr);
      continue;
    }
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, c.text);
    EXPECT_EQ(OrderOfSlot(Slot(text)), c.order);
  }
}

TEST(ProfilePlaceholders, SlotsThatAskForNothing) {
  EXPECT_EQ(ProfilePlaceholderOrder(nullptr, kPlaceholderSlotSize), -1);
  EXPECT_EQ(OrderOfSlot(Slot("")), -1);
  EXPECT_EQ(OrderOfSlot(Slot("Use default")), -1);
  EXPECT_EQ(OrderOfSlot(Slot("Use default RGB")), -1);
  EXPECT_EQ(OrderOfSlot(Slot("Use Labx")), -1);
  EXPECT_EQ(OrderOfSlot(Slot("Use La")), -1);
  EXPECT_EQ(OrderOfSlot(Slot("USE DEFAULT CMYK")), KO_CMYK);  // letters compared without their case
  EXPECT_EQ(OrderOfSlot(Slot("Use\xA0Lab")), -1);             // other bytes exactly
}

}  // namespace
