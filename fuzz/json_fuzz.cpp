// The strict JSON reader of provenance data and its date-time reader. A
// value read back from its own serialisation is the same value.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/json_rules.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::textOf(data, size);
  if (auto value = json::parse(text)) {
    const std::string again = value->dump();
    auto back = json::parse(again);
    require(back.has_value() && *back == *value, "parse(dump(v)) == v");
  }
  if (auto t = json::parseDateTime(text)) {
    require(t->month >= 1 && t->month <= 12 && t->day >= 1 && t->day <= 31, "a date-time has a calendar date");
    require(t->hour < 24 && t->minute < 60 && t->second < 60, "a date-time has a clock time");
    require(t->nanosecond >= 0 && t->nanosecond < 1000000000, "nanoseconds stay below one second");
  }
  return 0;
}
