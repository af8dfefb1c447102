/*
 * Tests the flag parser from the inside out: tryParse gives an outcome and a message, parse turns
 * those into an optional Exit, and report writes the Exit's text and hands back its status. Flags
 * are registered first; stringFlag returns a reference that the later parse fills in, while var
 * takes ownership of a custom Value. The usage listing and the quoting it shares with error
 * messages are compared byte for byte.
 */
#include "pkg/flags/flags.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <ostream>

namespace quillet::flags {
namespace {

// A repeatable list, as a sample program defines one.
class ListValue final : public Value {
 public:
  // Called once per occurrence of the flag. Appending instead of replacing is what makes the flag
  // repeatable, and an empty value is kept as an item.
  bool set(std::string_view text) override {
    items.emplace_back(text);
    return true;
  }
  std::string string() const override {
    std::string out;
    for (const auto& i : items) out += (out.empty() ? "" : ", ") + i;
    return out;
  }
  std::vector<std::string> items;
};

// Rejects every value, to show how a rejection is reported.
class PickyValue final : public Value {
 public:
  // Returning false is how a Value refuses its text; tryParse then fails with the "invalid value"
  // message.
  bool set(std::string_view) override { return false; }
  std::string string() const override { return ""; }
};

struct ParseCase {
  std::string label;  // the case's name in the test list (letters, digits, '_')
  std::vector<std::string> args;
  FlagSet::Outcome outcome;
  std::string message;                        // for kError
  // Only the options named here are compared, and only when the outcome is kOk.
  std::map<std::string, std::string> values;  // expected option values after the parse
  std::vector<std::string> rest;
};

// A failing case is shown by its label.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.label; }

class ParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTest, Parses) {
  const ParseCase& c = GetParam();
  FlagSet fs("prog");
  // The addresses are taken while more flags are still being added, so the set must keep each
  // string in place as it grows.
  std::map<std::string, std::string*> opts;
  opts["branch"] = &fs.stringFlag("branch", "main", "b");
  opts["tag"] = &fs.stringFlag("tag", "", "t");
  opts["source"] = &fs.stringFlag("source", "", "s");
  std::string message;
  EXPECT_EQ(fs.tryParse(c.args, &message), c.outcome);
  if (c.outcome == FlagSet::Outcome::kError) {
    EXPECT_EQ(message, c.message);
  }
  // After an error or a request for help, the cases claim nothing about the values or the
  // remaining arguments.
  if (c.outcome != FlagSet::Outcome::kOk) return;
  // at() throws for a name that was not registered, so a misspelt option in a case fails instead
  // of passing unnoticed.
  for (const auto& [name, want] : c.values) EXPECT_EQ(*opts.at(name), want) << name;
  EXPECT_EQ(fs.args(), c.rest);
}

using O = FlagSet::Outcome;
// In NextArgumentIsTheValue, -tag takes "-branch" as its value, then "x" is a plain word and ends
// the scan, so branch keeps "main". A word or lone dash that ends the scan stays in the remaining
// arguments, whereas "--" is dropped. A syntax error repeats the argument as typed; an undefined
// flag is named with one dash and without its value, so "--nope=1" is reported as "-nope".
INSTANTIATE_TEST_SUITE_P(
    Conventions, ParseTest,
    ::testing::Values(
        ParseCase{"NoArguments", {}, O::kOk, "", {{"branch", "main"}, {"tag", ""}}, {}},
        ParseCase{
            "ValuesAfterSpaces", {"-tag", "v1", "--source", "x/y"}, O::kOk, "", {{"tag", "v1"}, {"source", "x/y"}}, {}},
        ParseCase{"ValuesAfterEquals", {"-tag=v1", "--branch=dev"}, O::kOk, "", {{"tag", "v1"}, {"branch", "dev"}}, {}},
        // "=" splits at its first occurrence; the value may hold more of them or be empty.
        ParseCase{"EqualsSplitsOnce", {"-tag=a=b", "-branch="}, O::kOk, "", {{"tag", "a=b"}, {"branch", ""}}, {}},
        // The next argument is the value whatever it looks like.
        ParseCase{"NextArgumentIsTheValue",
                  {"-tag", "-branch", "x"},
                  O::kOk,
                  "",
                  {{"tag", "-branch"}, {"branch", "main"}},
                  {"x"}},
        ParseCase{"DoubleDashAsAValue", {"-tag", "--"}, O::kOk, "", {{"tag", "--"}}, {}},
        // Last value wins.
        ParseCase{"LastValueWins", {"-tag", "a", "--tag", "b"}, O::kOk, "", {{"tag", "b"}}, {}},
        // The scan stops at a plain word, a lone dash, or after a consumed "--".
        ParseCase{"PlainWordStops", {"word", "-tag", "v"}, O::kOk, "", {{"tag", ""}}, {"word", "-tag", "v"}},
        ParseCase{"LoneDashStops", {"-", "-tag", "v"}, O::kOk, "", {{"tag", ""}}, {"-", "-tag", "v"}},
        ParseCase{"DoubleDashStops", {"-tag", "a", "--", "-tag", "b"}, O::kOk, "", {{"tag", "a"}}, {"-tag", "b"}},
        ParseCase{"EmptyArgumentStops", {""}, O::kOk, "", {}, {""}},
        // Failures.
        ParseCase{"ThreeDashes", {"---tag", "v"}, O::kError, "bad flag syntax: ---tag", {}, {}},
        ParseCase{"DashEquals", {"-=v"}, O::kError, "bad flag syntax: -=v", {}, {}},
        ParseCase{"DoubleDashEquals", {"--=v"}, O::kError, "bad flag syntax: --=v", {}, {}},
        ParseCase{"UndefinedFlag", {"--nope=1"}, O::kError, "flag provided but not defined: -nope", {}, {}},
        ParseCase{"NamesAreCaseSensitive", {"-Tag", "v"}, O::kError, "flag provided but not defined: -Tag", {}, {}},
        ParseCase{"MissingValue", {"-source", "s", "-tag"}, O::kError, "flag needs an argument: -tag", {}, {}},
        // Help, with one or two dashes, with or without a value, also after other flags.
        ParseCase{"Help", {"-h"}, O::kHelp, "", {}, {}}, ParseCase{"DoubleDashHelp", {"--help"}, O::kHelp, "", {}, {}},
        ParseCase{"HelpWithValueAfterFlags", {"-tag", "v", "-help=1"}, O::kHelp, "", {}, {}},
        // After the scan stops, help is just an argument.
        ParseCase{"HelpAfterThePlainWord", {"x", "-h"}, O::kOk, "", {}, {"x", "-h"}}),
    [](const ::testing::TestParamInfo<ParseCase>& c) { return c.param.label; });

TEST(FlagSet, IsSetNamesOnlyFlagsThatOccurred) {
  FlagSet fs("prog");
  fs.stringFlag("tag", "", "t");
  fs.stringFlag("branch", "main", "b");
  fs.stringFlag("versioned-tag", "", "v");
  // The message pointer may be null when the parse succeeds, as it does here.
  ASSERT_EQ(fs.tryParse({"-tag=", "--branch", "main"}, nullptr), FlagSet::Outcome::kOk);
  EXPECT_TRUE(fs.isSet("tag"));     // an empty value still counts
  EXPECT_TRUE(fs.isSet("branch"));  // even when the value equals the default
  EXPECT_FALSE(fs.isSet("versioned-tag"));
  EXPECT_FALSE(fs.isSet("Tag"));
  // isSet takes the bare name, without dashes.
  EXPECT_FALSE(fs.isSet("-tag"));
}

TEST(FlagSet, ValueFlagsCollectEveryOccurrence) {
  FlagSet fs("prog");
  auto list = std::make_unique<ListValue>();
  // Taken before the move, since the set owns the list afterwards; the pointer is good only as
  // long as `fs` lives.
  ListValue* raw = list.get();
  fs.var(std::move(list), "filename", "a filename to write out");
  ASSERT_EQ(fs.tryParse({"-filename", "a", "--filename=", "-filename=a"}, nullptr), FlagSet::Outcome::kOk);
  // Order, duplicates and the empty value from "--filename=" are all kept.
  EXPECT_EQ(raw->items, (std::vector<std::string>{"a", "", "a"}));
}

TEST(FlagSet, RejectedValueIsAnError) {
  FlagSet fs("prog");
  fs.var(std::make_unique<PickyValue>(), "n", "n");
  std::string message;
  ASSERT_EQ(fs.tryParse({"-n", "a\"b"}, &message), FlagSet::Outcome::kError);
  // The refused value is quoted as in the usage listing, so the quote mark inside it appears
  // escaped.
  EXPECT_EQ(message, "invalid value \"a\\\"b\" for flag -n");
}

// Flags are registered out of order to show the sorting: "Z" comes before "b" in byte order, so
// Zed leads and zeta ends the list. An empty default is left out, which also covers the empty
// ListValue.
TEST(FlagSet, UsageListing) {
  FlagSet fs("./bin/tool");
  fs.stringFlag("zeta", "", "last by byte order");
  fs.stringFlag("Zed", "", "upper case sorts first");
  fs.stringFlag("branch", "main", "expected branch");
  // Each line of a help text gets the same indent, and the default follows the last line.
  fs.stringFlag("multi", "a\"b\\c\td", "line one\nline two");
  fs.var(std::make_unique<ListValue>(), "filename", "a filename to write out");
  EXPECT_EQ(fs.usage(),
            "Usage of ./bin/tool:\n"
            "  -Zed string\n"
            "    \tupper case sorts first\n"
            "  -branch string\n"
            "    \texpected branch (default \"main\")\n"
            "  -filename value\n"
            "    \ta filename to write out\n"
            "  -multi string\n"
            "    \tline one\n"
            "    \tline two (default \"a\\\"b\\\\c\\td\")\n"
            "  -zeta string\n"
            "    \tlast by byte order\n");
}

// The default is remembered apart from the value, because usage is also printed when a parse fails
// after some flags have already been set.
TEST(FlagSet, UsageShowsTheDefaultNotTheParsedValue) {
  FlagSet fs("p");
  fs.stringFlag("branch", "main", "b");
  ASSERT_EQ(fs.tryParse({"-branch=dev"}, nullptr), FlagSet::Outcome::kOk);
  EXPECT_EQ(fs.usage(), "Usage of p:\n  -branch string\n    \tb (default \"main\")\n");
}

TEST(Quote, EscapesLikeTheListingPromises) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "\"\""},
      {"main", "\"main\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\a\b\f\n\r\t\v", "\"\\a\\b\\f\\n\\r\\t\\v\""},
      {std::string("\x00\x1b\x7f", 3), "\"\\x00\\x1b\\x7f\""},
      {"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80",
       "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""},  // printable UTF-8
      {"\xff", "\"\\xff\""},                              // not UTF-8
      {"\xc0\xaf", "\"\\xc0\\xaf\""},                     // overlong form
      {"\xe2\x82", "\"\\xe2\\x82\""},                     // truncated sequence
      {"\xed\xa0\x80", "\"\\xed\\xa0\\x80\""},            // surrogate
      {"\xc2\x85", "\"\\u0085\""},                        // C1 control
      {"\xc2\xa0", "\"\\u00a0\""},                        // no-break space
      {"\xe2\x80\xa8", "\"\\u2028\""},                    // line separator
      {"\xef\xbb\xbf", "\"\\ufeff\""},                    // byte order mark
      {"\xf3\xb0\x80\x80", "\"\\U000f0000\""},            // private use, plane 15
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(quote(in), want) << in;
}

// The parse ends nothing itself: it hands back what the program writes and
// the status it exits with.
TEST(FlagSet, ParseReturnsHowTheProgramEnds) {
  const std::string usage = "Usage of prog:\n  -tag string\n    \tt\n";
  const struct {
    std::vector<std::string> args;
    // No value means that the program carries on. Help ends it with status 0 and the usage alone;
    // a mistake ends it with status 2 and the message on a line before the usage.
    std::optional<Exit> want;
  } cases[] = {
      {{"-help"}, Exit{0, usage}},
      {{"-tag", "v", "--h"}, Exit{0, usage}},
      {{"-x"}, Exit{2, "flag provided but not defined: -x\n" + usage}},
      {{"-tag"}, Exit{2, "flag needs an argument: -tag\n" + usage}},
      {{"-tag", "v"}, std::nullopt},
  };
  for (const auto& c : cases) {
    FlagSet fs("prog");
    const std::string& tag = fs.stringFlag("tag", "", "t");
    const std::optional<Exit> got = fs.parse(c.args);
    // Has to be an ASSERT: the lines below read both optionals, which must not happen when only
    // one of them holds a value.
    ASSERT_EQ(got.has_value(), c.want.has_value()) << c.args.front();
    if (!got) {
      EXPECT_EQ(tag, "v");
      continue;
    }
    EXPECT_EQ(got->status, c.want->status) << c.args.front();
    EXPECT_EQ(got->text, c.want->text) << c.args.front();
  }
}

TEST(FlagSet, ReportWritesTheTextAndGivesTheStatus) {
  const Exit exit{2, "flag provided but not defined: -x\nUsage of prog:\n"};
  ::testing::internal::CaptureStderr();
  // report() returns the status instead of exiting, so the caller has to pass it on. It must run
  // between the two capture calls, and it adds nothing to the text, not even a newline.
  const int status = exit.report();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), exit.text);
  EXPECT_EQ(status, 2);
}

}  // namespace
}  // namespace quillet::flags
