/*
 * Pins the exact bytes of the identity's JSON text from the inside out: first the quoting of a
 * single string, then the layout of an object made from such strings, then the object built from a
 * WorkflowIdentity. Comparing whole texts means that a change in escaping, indentation or member
 * order shows up here.
 */
#include "cmd/quillet/identity_json.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace quillet {
namespace {

struct QuoteCase {
  const char* name;
  // A std::string, so that a case can hold a zero byte; that case gives its length explicitly.
  std::string in;
  std::string want;  // without the surrounding quotes
};

TEST(IdentityJson, QuoteEscaping) {
  const std::vector<QuoteCase> cases = {
      {"plain", "octo/app", "octo/app"},
      {"empty", "", ""},
      {"quote and backslash", "a\"b\\c", "a\\\"b\\\\c"},
      {"short escapes", "\n\r\t", "\\n\\r\\t"},
      {"other control bytes, lower-case hex", std::string("\x00\x01\x08\x0c\x1b\x1f", 6),
       "\\u0000\\u0001\\u0008\\u000c\\u001b\\u001f"},
      {"delete and slash stay", "\x7f/", "\x7f/"},
      {"html characters", "<a href='x'>&</a>", "\\u003ca href='x'\\u003e\\u0026\\u003c/a\\u003e"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a\\u2028b\\u2029c"},
      {"neighbours of the separators stay", "\u2027\u202a", "\u2027\u202a"},
      {"valid non-ASCII unchanged", "h\u00e9 \u4e2d \U0001F600 \uFFFD", "h\u00e9 \u4e2d \U0001F600 \uFFFD"},
      {"lone continuation byte", "a\x80z", "a\\ufffdz"},
      {"invalid lead bytes", "\xc0\xc1\xf5\xff", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"overlong two-byte form", "\xc0\xaf", "\\ufffd\\ufffd"},
      {"overlong three-byte form", "\xe0\x80\xaf", "\\ufffd\\ufffd\\ufffd"},
      {"surrogate", "\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},
      {"above U+10FFFF", "\xf4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},
      {"truncated sequence at the end", "x\xe2\x82", "x\\ufffd\\ufffd"},
      {"truncated sequence before ASCII", "\xe2\x82<", "\\ufffd\\ufffd\\u003c"},
      {"truncated separator", "\xe2\x80", "\\ufffd\\ufffd"},
      {"largest code point stays", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(jsonQuote(c.in), "\"" + c.want + "\"") << c.name;
  }
}

// Members keep the order given, values are escaped, and no newline follows the closing brace. An
// empty list gives "{}" on one line.
TEST(IdentityJson, ObjectLayout) {
  const std::vector<std::pair<std::string_view, std::string_view>> members = {
      {"caller", "octo/<app>"},
      {"commit", ""},
      {"job_workflow_ref", "/torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3"},
      {"trigger", "push"},
      {"issuer", "https://token.example"},
  };
  EXPECT_EQ(
      indentedJsonObject(members),
      "{\n"
      "\t\"caller\": \"octo/\\u003capp\\u003e\",\n"
      "\t\"commit\": \"\",\n"
      "\t\"job_workflow_ref\": \"/torvane/brackenforge/.github/workflows/builder_go_vesk3.yml@refs/tags/v1.2.3\",\n"
      "\t\"trigger\": \"push\",\n"
      "\t\"issuer\": \"https://token.example\"\n"
      "}");
  EXPECT_EQ(indentedJsonObject({}), "{}");
}

// Fields left unset are written as empty strings and not dropped, so a reader finds the same five
// members every time.
TEST(IdentityJson, IdentityKeepsEveryMemberInFieldOrder) {
  WorkflowIdentity id;
  id.CallerRepository = "octo/app";
  id.Issuer = "https://token.example";
  EXPECT_EQ(identityJson(id),
            "{\n\t\"caller\": \"octo/app\",\n\t\"commit\": \"\",\n\t\"job_workflow_ref\": \"\",\n"
            "\t\"trigger\": \"\",\n\t\"issuer\": \"https://token.example\"\n}");
}

}  // namespace
}  // namespace quillet
