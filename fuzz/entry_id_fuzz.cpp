// Log entry IDs: only 64 or 80 digits split, and the parts are the input's
// own digits.
#include <string>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/tlog/entry_id.h"

using namespace quillet;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view id = fuzz::textOf(data, size);
  // A decimal tree ID reads back from its own decimal form.
  if (const auto decimal = tlog::parseDecimalTreeID(id)) {
    const auto again = tlog::parseDecimalTreeID(std::to_string(*decimal));
    require(again.has_value() && *again == *decimal, "a decimal tree ID reads back from its decimal form");
  }
  const auto parsed = tlog::parseEntryID(id);
  if (!parsed) {
    require(!(size == 64 && hex::isHex(id)), "64 hex digits are an entry ID");
    return 0;
  }
  require(parsed->uuid.size() == 64 && hex::isHex(parsed->uuid), "a UUID is 64 hex digits");
  if (size == 64) {
    require(!parsed->treeID && !parsed->treeNumber && parsed->uuid == id, "a 64-digit ID is its UUID");
  } else {
    require(size == 80 && parsed->treeID && *parsed->treeID == id.substr(0, 16) && parsed->uuid == id.substr(16),
            "an 80-digit ID is tree ID and UUID");
    // The tree ID's number names the same tree in the log info's decimal form.
    require(parsed->treeNumber.has_value(), "an 80-digit ID has a tree number");
    const auto decimal = tlog::parseDecimalTreeID(std::to_string(*parsed->treeNumber));
    require(decimal.has_value() && *decimal == *parsed->treeNumber, "the tree number reads back in decimal");
  }
  return 0;
}
