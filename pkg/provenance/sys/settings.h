// Reading the environment settings quillet's own code takes: the one reader
// of on/off values and of whole numbers of seconds, so that every setting of
// a kind accepts the same texts.
#pragma once

#include <chrono>
#include <optional>
#include <string_view>

namespace quillet::sys {

// True for "1", "t", "T", "TRUE", "true" and "True"; false for any other
// text (an empty one too).
bool isTrue(std::string_view value);

// The setting `name` read by isTrue; false when it is not set.
bool onSetting(const char* name);

// The setting `name` as a whole number of seconds, 1 to `most`, written in
// decimal digits only; std::nullopt when it is not set, empty, or anything
// else (a sign, a fraction, a unit, a number out of range).
std::optional<std::chrono::seconds> secondsSetting(const char* name, std::chrono::seconds most);

}  // namespace quillet::sys
