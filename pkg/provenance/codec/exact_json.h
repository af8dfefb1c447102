// Strict typed reading of the exact JSON formats (the log's answers), beside
// the case-insensitive decoding rules of json_rules.h, which stay for
// provenance documents.
//
// The rules of an exact format:
//  * a member is found by its exact name (no letter-case folding);
//  * a member that is absent or null leaves its target empty;
//  * a member of the wrong kind fails, the error naming its path
//    ("PREFIX: inactiveShards.1.treeID: want a string"); paths join member
//    names and list indexes with ".", control characters escaped for the
//    terminal (a path may hold names a server chose);
//  * members the format does not name are ignored.
//
// A reader keeps the first failure and stops nothing by itself: callers read
// every member and then ask `status()`, so a record is written in one
// straight run.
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

class ExactReader {
 public:
  // `prefix` begins every error, e.g. "decoding the getLogInfo answer".
  explicit ExactReader(std::string prefix) : prefix_(std::move(prefix)) {}

  // The first failure: "PREFIX: want WHAT" for the value read at the top,
  // "PREFIX: PATH: want WHAT" below it.
  Status status() const;

  // `v` must be an object ("want an object"); false (and the failure kept)
  // when it is not.
  bool object(const Value& v, std::string_view where);
  // `v` must be an array ("want an array").
  bool array(const Value& v, std::string_view where);

  // Member `key` of the object `obj` at `where`, when present and not null:
  // a signed 64-bit integer ("want a signed 64-bit integer").
  void integer(const Value& obj, std::string_view key, std::string_view where, std::optional<std::int64_t>& out);
  // A string ("want a string").
  void text(const Value& obj, std::string_view key, std::string_view where, std::optional<std::string>& out);
  // Standard base64 text, decoded; bad base64 fails as
  // "PREFIX: PATH: " followed by base64::decode's error.
  void bytes(const Value& obj, std::string_view key, std::string_view where, Bytes& out);
  // `v` (null: nothing) must be an array of strings ("want an array of
  // strings"), appended to `out`.
  void texts(const Value& v, std::string_view where, std::vector<std::string>& out);
  // The same for member `key` of `obj`.
  void texts(const Value& obj, std::string_view key, std::string_view where, std::vector<std::string>& out);

  // The path of member `key` below `where`.
  static std::string join(std::string_view where, std::string_view key);

 private:
  void mismatch(std::string_view where, std::string_view want);
  void keep(Error e);

  std::string prefix_;
  std::optional<Error> error_;
};

}  // namespace quillet::json
