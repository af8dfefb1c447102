/*
 * Checks the base64 and hex codecs through their public functions, with fixed tables for what must
 * be refused and round trips for what must survive. Decoding returns either bytes or an error, so
 * a case looks at whether there is a value before comparing it.
 */
#include <gtest/gtest.h>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/hex.h"

namespace quillet {
namespace {

TEST(Base64, DecodeTable) {
  struct Case {
    const char* in;
    base64::Alphabet alphabet;
    // An empty string is a real expectation, the decoding of empty input, so failure needs nullptr
    // as its own mark.
    const char* want;  // nullptr: must fail
  } cases[] = {
      {"", base64::Alphabet::kStandard, ""},
      {"aGVsbG8=", base64::Alphabet::kStandard, "hello"},
      {"aGVs\r\nbG8=\n", base64::Alphabet::kStandard, "hello"},
      {"aGVsbG8", base64::Alphabet::kStandard, nullptr},       // padding required
      {"aGVsbG8==", base64::Alphabet::kStandard, nullptr},     // too much padding
      {"aGVs bG8=", base64::Alphabet::kStandard, nullptr},     // space
      {"aGVsbG8=aGVs", base64::Alphabet::kStandard, nullptr},  // data after padding
      {"a===", base64::Alphabet::kStandard, nullptr},
      {"ab=c", base64::Alphabet::kStandard, nullptr},
      {"-_8=", base64::Alphabet::kStandard, nullptr},  // URL-safe letters
      {"-_8=", base64::Alphabet::kUrlSafe, "\xfb\xff"},
      {"+/8=", base64::Alphabet::kUrlSafe, nullptr},
      {"YR==", base64::Alphabet::kStandard, "a"},  // unused bits ignored
  };
  for (const auto& c : cases) {
    auto got = base64::decode(c.in, c.alphabet);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.in;
    } else {
      ASSERT_TRUE(got.has_value()) << c.in << ": " << got.error().message();
      EXPECT_EQ(toText(*got), c.want) << c.in;
    }
  }
}

TEST(Base64, EncodeRoundTrip) {
  for (size_t n = 0; n < 10; ++n) {
    Bytes data;
    // The cast wraps modulo 256, so the data runs 250, 31, 68 and so on. The first three bytes
    // encode to "+h9E", which brings in a letter that the URL-safe alphabet lacks.
    for (size_t i = 0; i < n; ++i) data.push_back(static_cast<std::uint8_t>(i * 37 + 250));
    const std::string padded = base64::encode(data);
    EXPECT_EQ(padded.size() % 4, 0u);
    auto back = base64::decode(padded);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, data);
    // At lengths divisible by three there is no '=', find gives npos and substr keeps the whole
    // text. One byte gives "+g==" padded and "+g" without.
    EXPECT_EQ(base64::encode(data, false), padded.substr(0, padded.find('=')));
  }
}

TEST(Hex, Decode) {
  EXPECT_EQ(hex::encode(*hex::decode("00ffAB")), "00ffab");
  EXPECT_EQ(hex::decode("abc").error().message(), "odd length hex string");
  EXPECT_EQ(hex::decode("zz").error().message(), "invalid byte: U+007A 'z'");
  EXPECT_TRUE(hex::isHex("09afAF"));
  // The length is even, so it is the 'x' that rules this out: a prefix is not skipped.
  EXPECT_FALSE(hex::isHex("0x"));
}

}  // namespace
}  // namespace quillet
