// The one reader of RFC 3339 date-times ("2023-01-31T12:00:00.5+01:00").
//
// The grammar every reader shares: "YYYY-MM-DD" (years 0000-9999, a valid
// calendar date), the separator "T", "hh:mm:ss" (hours 00-23, minutes
// 00-59), an optional fraction of one or more digits after ".", and a zone:
// "Z" or "+hh:mm"/"-hh:mm" with hours 00-23 and minutes 00-59. Nothing may
// come before or after.
//
// Two policies, which differ in exactly two points:
//  * kStatementTimes, for the times of provenance statements (decoded by the
//    JSON decoding rules of json_rules.h): "T" and "Z" upper case only, and
//    seconds 00-59. These are the decoding rules' own limits; a statement
//    with a time outside them fails to decode, as it always has.
//  * kMetadataTimes, for the "expires" times of TUF metadata: also "t" and
//    "z" (RFC 3339 allows either case), and the leap second 60. Metadata
//    comes signed from the trust root's repository; refusing a time its
//    publisher wrote in either of these forms would make every file after it
//    unreadable, and an expiry a second later does not weaken the check.
// Aligning either policy with the other would change which inputs pass, so
// each keeps its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quillet::rfc3339 {

// A date-time as written: local date and time, and the zone's offset.
struct DateTime {
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  int nanosecond = 0;     // the first nine fraction digits; later ones dropped
  int offsetMinutes = 0;  // east of UTC
  bool operator==(const DateTime&) const = default;
};

struct Policy {
  bool lowerCaseSeparators = false;  // "t" for "T" and "z" for "Z"
  bool leapSecond = false;           // seconds up to 60
};

inline constexpr Policy kStatementTimes{};
inline constexpr Policy kMetadataTimes{.lowerCaseSeparators = true, .leapSecond = true};

// Reads `text` under `policy`; nullopt when it is not such a date-time.
// Callers word their own errors.
std::optional<DateTime> read(std::string_view text, Policy policy);

// `unixSeconds` as a UTC date-time in the form "2023-02-01T00:00:00Z" (the
// decimal number of seconds when the year leaves 0000-9999).
std::string writeUtc(std::int64_t unixSeconds);

}  // namespace quillet::rfc3339
