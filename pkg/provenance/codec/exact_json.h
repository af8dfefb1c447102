// Strict typed reading of the exact JSON formats (the log's answers, TUF
// metadata, proposed log entries), beside the case-insensitive decoding
// rules of json_rules.h, which stay for provenance documents.
//
// The rules every exact format shares:
//  * a member is found by its exact name (no letter-case folding);
//  * an absent optional member leaves its target empty; an absent required
//    one fails as a value of the wrong kind;
//  * a member of the wrong kind fails, and the format words the failure
//    (`Format`): a log answer names the member's path
//    ("PREFIX: inactiveShards.1.treeID: want a string"), TUF metadata the
//    member ("\"keytype\" is not a string: malformed metadata");
//  * members the format does not name are ignored.
// Formats differ only in their wording and in what a null member means.
//
// A reader keeps the first failure and stops nothing by itself: callers read
// a record's members and then ask `status()`, so a record is written in one
// straight run. Reads after a failure still fill what they can; their own
// failures are dropped.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/codec/value_builder.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::json {

// What a value that failed was wanted to be.
enum class Want {
  kObject,
  kArray,
  kString,
  kStrings,      // an array of strings, and the value is no array
  kStringItems,  // an array of strings, and an item is no string
  kBoolean,
  kInt64,    // a signed 64-bit integer
  kCount,    // a non-negative integer
  kNonZero,  // a non-negative integer above zero, and the value is zero
};

// A value of the wrong kind (or a required member that is absent), as the
// format's wording receives it.
struct Mismatch {
  std::string_view prefix;  // the reader's
  std::string_view where;   // where the value was read, as the caller named it
  std::string_view key;     // the member read below `where`; empty for a value read on its own
  Want want;
};

// What tells one exact format from another.
struct Format {
  // The error of a mismatch.
  Error (*word)(const Mismatch&);
  // True: a null member reads as absent. False: null is a value of the wrong
  // kind.
  bool nullIsAbsent;
};

// The log's answers: "PREFIX: want WHAT" for the value at the top,
// "PREFIX: PATH: want WHAT" below it, where PATH joins `where` and `key`
// with "." (see `join`), control characters escaped for the terminal (a
// path may hold names a server chose). Null reads as absent.
extern const Format kAnswerFormat;

enum class Need { kOptional, kRequired };

// `J` is the document type: `Value` (document order) or `nlohmann::json`
// (sorted members).
template <class J>
class BasicExactReader {
 public:
  // `prefix` is handed to the format's wording, e.g. "decoding the
  // getLogInfo answer".
  explicit BasicExactReader(std::string prefix, const Format& format = kAnswerFormat)
      : prefix_(std::move(prefix)), format_(&format) {}

  // The first failure, as the format words it.
  Status status() const;
  bool ok() const { return !error_.has_value(); }

  // `v` must be of the kind; false (and the failure kept) when it is not.
  bool object(const J& v, std::string_view where);
  bool array(const J& v, std::string_view where);
  bool string(const J& v, std::string_view where);

  // Member `key` of the object `obj` at `where`, when it is an object (or an
  // array); nullptr when it is absent or of the wrong kind.
  const J* object(const J& obj, std::string_view key, std::string_view where, Need need = Need::kOptional);
  const J* array(const J& obj, std::string_view key, std::string_view where, Need need = Need::kOptional);

  // Member `key` of the object `obj` at `where`, into `out` when it is of the
  // kind: a signed 64-bit integer, a non-negative integer, one above zero, a
  // boolean, a string.
  void integer(const J& obj, std::string_view key, std::string_view where, std::optional<std::int64_t>& out,
               Need need = Need::kOptional);
  void count(const J& obj, std::string_view key, std::string_view where, std::optional<std::uint64_t>& out,
             Need need = Need::kOptional);
  void positive(const J& obj, std::string_view key, std::string_view where, std::optional<std::uint64_t>& out,
                Need need = Need::kOptional);
  void boolean(const J& obj, std::string_view key, std::string_view where, std::optional<bool>& out,
               Need need = Need::kOptional);
  void text(const J& obj, std::string_view key, std::string_view where, std::optional<std::string>& out,
            Need need = Need::kOptional);
  // Standard base64 text, decoded. Bad base64 fails as "PREFIX: PATH: "
  // followed by base64::decode's error, whatever the format (only answers
  // carry base64).
  void bytes(const J& obj, std::string_view key, std::string_view where, Bytes& out, Need need = Need::kOptional);
  // `v` (null, when the format reads null as absent: nothing) must be an
  // array of strings, appended to `out`.
  void texts(const J& v, std::string_view where, std::vector<std::string>& out);
  // The same for member `key` of `obj`.
  void texts(const J& obj, std::string_view key, std::string_view where, std::vector<std::string>& out,
             Need need = Need::kOptional);

  // The path of member `key` below `where`, in the answer wording.
  static std::string join(std::string_view where, std::string_view key);

 private:
  // Member `key` when present (and, where null is absent, not null);
  // records the mismatch of a required member that is not.
  const J* find(const J& obj, std::string_view key, std::string_view where, Want want, Need need);
  // `find`, and the member only when it is of the kind `want` (a single
  // value's kind); records the mismatch otherwise.
  const J* member(const J& obj, std::string_view key, std::string_view where, Want want, Need need);
  // Whether `v`, read on its own at `where`, is of the kind; records the
  // mismatch otherwise.
  bool is(const J& v, std::string_view where, Want want);
  // The array of strings `v` (nullptr: absent), read at `where`/`key`.
  void readTexts(const J* v, std::string_view where, std::string_view key, std::vector<std::string>& out);
  void mismatch(std::string_view where, std::string_view key, Want want);
  void keep(Error e);

  std::string prefix_;
  const Format* format_;
  std::optional<Error> error_;
};

extern template class BasicExactReader<Value>;
extern template class BasicExactReader<nlohmann::json>;

// Log answers and proposed entries keep document order; TUF metadata is
// read sorted.
using ExactReader = BasicExactReader<Value>;
using SortedExactReader = BasicExactReader<nlohmann::json>;

}  // namespace quillet::json
