/*
 * Splits log entry identifiers by length, then checks each part before returning it with its
 * letter case untouched. Tree numbers come in two notations, hex inside an entry ID and plain
 * decimal, and both end as the same signed 64-bit type, so they can be compared. Bad input comes
 * back as an error that quotes it.
 */
#include "pkg/provenance/tlog/entry_id.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

#include "pkg/provenance/codec/hex.h"

namespace quillet::tlog {
namespace {

constexpr size_t kUuidLen = 64;
constexpr size_t kTreeIDLen = 16;

Status requireHexUuid(std::string_view uuid) {
  // The decoded bytes are dropped; only whether decoding succeeds matters here.
  if (auto decoded = hex::decode(uuid); !decoded) {
    return fail(errorf("id %v is not a valid hex string: %v", uuid, decoded.error()));
  }
  return {};
}

// Reads a signed 64-bit number in base 16, an optional sign first.
Result<std::int64_t> readTreeID(std::string_view treeID) {
  std::string_view digits = treeID;
  bool negative = false;
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  const auto reject = [&](std::string_view why) {
    return fail(errorf("could not convert treeID %v to int64: %v", treeID, sprintf("parsing \"%s\": %s", treeID, why)));
  };
  if (digits.empty() || !hex::isHex(digits)) return reject("invalid syntax");
  std::uint64_t magnitude = 0;
  const auto res = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, 16);
  // The negative side reaches one further, to 2^63. Unsigned "8000000000000000" is exactly 2^63
  // and is refused, so an ID with its high bit set does not wrap to a negative number.
  const std::uint64_t limit = negative ? (std::uint64_t{1} << 63) : (std::uint64_t{1} << 63) - 1;
  if (res.ec != std::errc() || magnitude > limit) return reject("value out of range");
  // Two's complement: the negated magnitude, also for -2^63.
  return static_cast<std::int64_t>(negative ? ~magnitude + 1 : magnitude);
}

}  // namespace

Result<EntryID> parseEntryID(std::string_view id) {
  if (id.size() == kUuidLen) {
    if (auto st = requireHexUuid(id); !st) return fail(st.error());
    return EntryID{std::nullopt, std::nullopt, std::string(id)};
  }
  if (id.size() == kTreeIDLen + kUuidLen) {
    const std::string_view uuid = id.substr(kTreeIDLen);
    // The UUID is checked before the tree ID, so an ID with both parts bad reports the UUID.
    if (auto st = requireHexUuid(uuid); !st) return fail(st.error());
    const std::string_view treeID = id.substr(0, kTreeIDLen);
    auto number = readTreeID(treeID);
    if (!number) return fail(number.error());
    return EntryID{std::string(treeID), *number, std::string(uuid)};
  }
  return fail(errorf("invalid ID len %v for %v", id.size(), id));
}

Result<std::int64_t> parseDecimalTreeID(std::string_view text) {
  std::int64_t v = 0;
  // The empty test must come before text[0] is read. A lone "-" needs its own test, since all_of
  // is true for the empty range left after the sign.
  const bool digits =
      !text.empty() && text != "-" &&
      std::all_of(text.begin() + (text[0] == '-' ? 1 : 0), text.end(), [](char c) { return c >= '0' && c <= '9'; });
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (!digits || res.ec != std::errc() || res.ptr != text.data() + text.size()) {
    return fail(errorf("tree ID \"%s\" is not a signed 64-bit decimal number", text));
  }
  return v;
}

}  // namespace quillet::tlog
