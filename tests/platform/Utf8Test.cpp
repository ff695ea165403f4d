#include "platform/Utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::span<const uint8_t> Bytes(const std::string& Text) {
  return {reinterpret_cast<const uint8_t*>(Text.data()), Text.size()};
}

struct TUtf8Case {
  const char* Name;
  std::string Text;
  bool Valid;
  std::string Repaired; // ValidUtf8 of Text
};

const std::string Fffd = "\xEF\xBF\xBD";

// The check and the repair agree on every case: a text is valid exactly when the repair leaves
// it as it is.
const TUtf8Case Utf8Cases[] = {
    {"Ascii", "plain", true, "plain"},
    {"TwoBytes", "Gr\xC3\xBC\xC3\x9F", true, "Gr\xC3\xBC\xC3\x9F"},
    {"ThreeBytes", "\xE2\x82\xAC", true, "\xE2\x82\xAC"},
    {"FourBytesHighest", "\xF4\x8F\xBF\xBF", true, "\xF4\x8F\xBF\xBF"},
    {"LoneContinuation", "a\x80z", false, "a" + Fffd + "z"},
    {"OverlongTwoBytes", "\xC0\xAF", false, Fffd + Fffd},
    {"OverlongThreeBytes", "\xE0\x80\xAF", false, Fffd + Fffd + Fffd},
    {"Surrogate", "\xED\xA0\x80", false, Fffd + Fffd + Fffd},
    {"BeyondU10FFFF", "\xF4\x90\x80\x80", false, Fffd + Fffd + Fffd + Fffd},
    {"CutShort", "ok\xE2\x82", false, "ok" + Fffd + Fffd},
    {"Latin1Byte", "caf\xE9", false, "caf" + Fffd},
};

class Utf8Test : public testing::TestWithParam<TUtf8Case> {};

TEST_P(Utf8Test, CheckAndRepairAgree) {
  const TUtf8Case& Case = GetParam();
  EXPECT_EQ(IsValidUtf8(Bytes(Case.Text)), Case.Valid);
  EXPECT_EQ(ValidUtf8(Case.Text), Case.Repaired);
  // Fed a byte at a time, the check comes to the same result.
  TUtf8Check Check;
  for (const uint8_t Byte : Bytes(Case.Text))
    Check.Feed({&Byte, 1});
  EXPECT_EQ(Check.Valid(), Case.Valid);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8Test, testing::ValuesIn(Utf8Cases),
                         [](const auto& Info) { return std::string(Info.param.Name); });

} // namespace
