/*
 * Table tests of environment readers: each row puts its value into the environment through
 * ScopedEnv, calls the reader while that guard is alive, and compares the result with the row's
 * expectation.
 */
#include "pkg/provenance/sys/settings.h"

#include <gtest/gtest.h>

#include "pkg/provenance/sys/debug_account.h"
#include "tests/support/scoped_env.h"

namespace quillet::sys {
namespace {

using testing::ScopedEnv;

TEST(Settings, OnOffValues) {
  struct Case {
    std::optional<std::string> value;
    bool on;
  } cases[] = {
      {"1", true},     {"t", true},           {"T", true},       {"TRUE", true},   {"true", true},
      {"True", true},  {std::nullopt, false}, {"", false},       {"0", false},     {"yes", false},
      {"tRUE", false}, {" true", false},      {"true\n", false}, {"false", false},
  };
  for (const auto& c : cases) {
    // The same value goes under both names, so onSetting and DebugAccount::fromEnvironment are
    // held to the same spellings: "True" is on, while "tRUE" and "yes" are off.
    const ScopedEnv env{{"QUILLET_TEST_SETTING", c.value}, {"QUILLET_DEBUG", c.value}};
    EXPECT_EQ(onSetting("QUILLET_TEST_SETTING"), c.on) << c.value.value_or("(unset)");
    EXPECT_EQ(DebugAccount::fromEnvironment().on(), c.on) << "QUILLET_DEBUG=" << c.value.value_or("(unset)");
  }
}

TEST(Settings, WholeSeconds) {
  using std::chrono::seconds;
  struct Case {
    std::optional<std::string> value;
    std::optional<seconds> got;
  } cases[] = {
      {"1", seconds(1)},
      {"600", seconds(600)},
      {"0042", seconds(42)},
      {"3600", seconds(3600)},
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"3601", std::nullopt},
      {"-5", std::nullopt},
      {"+5", std::nullopt},
      {"5s", std::nullopt},
      {"1.5", std::nullopt},
      {" 5", std::nullopt},
      {"99999999999999999999999", std::nullopt},
  };
  for (const auto& c : cases) {
    const ScopedEnv env{{"QUILLET_TEST_SETTING", c.value}};
    // The second argument is an inclusive upper limit: 3600 is returned, while 3601 gives nullopt
    // just as an unset variable does. Digits are read as decimal, so "0042" is 42 seconds.
    EXPECT_EQ(secondsSetting("QUILLET_TEST_SETTING", seconds(3600)), c.got) << c.value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace quillet::sys
