/*
 * Checks that readPemBlock finds the first PEM block in a text, decodes it and tells where it
 * ends, and that text with no readable block gives errNoPemBlock. The last checks reach the same
 * condition through PublicKey::fromPem and Certificate::allFromPem.
 */
#include "pkg/provenance/crypto/pem.h"

#include <gtest/gtest.h>

#include "pkg/provenance/crypto/certificate.h"
#include "pkg/provenance/crypto/public_key.h"

namespace quillet::crypto {
namespace {

TEST(ReadPemBlock, ReadsTheFirstBlockAfterAnyText) {
  const std::string first = "-----BEGIN ONE-----\nAQID\n-----END ONE-----\n";
  const std::string text = "leading words\n" + first + "-----BEGIN TWO-----\nBA==\n-----END TWO-----\n";
  auto block = readPemBlock(text);
  ASSERT_TRUE(block.has_value()) << block.error().message();
  EXPECT_EQ(block->type, "ONE");
  EXPECT_EQ(block->der, Bytes({1, 2, 3}));
  // The end offset lies just past the newline of the END line and counts the skipped text too: 14
  // + 43 = 57 here. Cutting the text there lets the next call start at the second block.
  EXPECT_EQ(block->end, std::string("leading words\n").size() + first.size());

  auto second = readPemBlock(std::string_view(text).substr(block->end));
  ASSERT_TRUE(second.has_value()) << second.error().message();
  EXPECT_EQ(second->type, "TWO");
  EXPECT_EQ(second->der, Bytes({4}));
}

TEST(ReadPemBlock, TextWithoutAReadableBlock) {
  for (const char* text :
       {"", "no block here", "-----BEGIN X-----\nAQID\n", "-----BEGIN X-----\n!!!!\n-----END X-----\n",
        "-----BEGIN X-----\nAQID\n-----END Y-----\n"}) {
    auto block = readPemBlock(text);
    ASSERT_FALSE(block.has_value()) << text;
    EXPECT_TRUE(is(block.error(), errNoPemBlock)) << text << ": " << block.error().message();
  }
  // Each reader keeps its own wording for it.
  auto key = PublicKey::fromPem("no block here");
  ASSERT_FALSE(key.has_value());
  EXPECT_EQ(key.error().message(), "no PEM block found");
  auto certs = Certificate::allFromPem("-----BEGIN CERTIFICATE-----\n!!!!\n-----END CERTIFICATE-----\n");
  ASSERT_FALSE(certs.has_value());
  EXPECT_TRUE(is(certs.error(), errNoPemBlock));
  EXPECT_NE(certs.error().message().find("PEM routines"), std::string::npos) << certs.error().message();
}

}  // namespace
}  // namespace quillet::crypto
