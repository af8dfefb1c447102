// Checking a table row's outcome: that it passed, or failed for its reason.
#pragma once

#include <gtest/gtest.h>

#include <string_view>

namespace quillet::testing {

// With `error` nullptr, `got` (a Result or Status) must hold a value; else it
// must hold an error whose message starts with `error`. `row` names the row
// in the failure report, which shows the message got.
template <class R>
void expectOutcome(const R& got, const char* error, std::string_view row) {
  if (error == nullptr) {
    EXPECT_TRUE(got.has_value()) << row << ": " << got.error().message();
  } else if (got.has_value()) {
    ADD_FAILURE() << row << ": passed; expected to fail with \"" << error << "\"";
  } else {
    EXPECT_TRUE(std::string_view(got.error().message()).starts_with(error))
        << row << ": failed with \"" << got.error().message() << "\"; expected \"" << error << "\"";
  }
}

}  // namespace quillet::testing
