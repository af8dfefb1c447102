// Log entry identifiers.
//
// An entry ID is 64 hex digits (the entry's UUID, which is also its leaf
// hash in the log's Merkle tree) or 80 hex digits (16 digits of tree ID, then
// the UUID). Either letter case is accepted and kept as given.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pkg/provenance/errors/error.h"

namespace quillet::tlog {

struct EntryID {
  std::optional<std::string> treeID;       // the 16 digits as given, 80-digit form only
  std::optional<std::int64_t> treeNumber;  // those digits read as a signed 64-bit number
  std::string uuid;                        // the 64 digits as given
};

// Splits an entry ID. Errors:
//   "id %v is not a valid hex string: %v"  (the 64 UUID digits and the decoder's message)
//   "could not convert treeID %v to int64: %v"  (the 16 digits, read as a
//      signed 64-bit number in base 16 with an optional sign)
//   "invalid ID len %v for %v"  (any length but 64 or 80)
Result<EntryID> parseEntryID(std::string_view id);

// A tree ID as the log info names it: decimal digits (an optional leading
// "-"), a signed 64-bit number. Error: tree ID "<text>" is not a signed
// 64-bit decimal number.
Result<std::int64_t> parseDecimalTreeID(std::string_view text);

}  // namespace quillet::tlog
