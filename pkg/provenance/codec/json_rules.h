// The JSON decoding rules for provenance data: a strict parser and a small
// decoder of JSON objects into typed records.
//
// The rules:
//  * The syntax is that of `parseStrict` (strict_json.h): one JSON value,
//    valid UTF-8, no byte order mark, NUL byte or trailing data, nesting at
//    most `kMaxDepth` levels deep.
//  * A duplicate key in one object: the last value wins.
//  * An object key is matched to a record field exactly or, failing that,
//    ignoring letter case (ASCII letters; the Kelvin sign U+212A also matches
//    "k" and the long s U+017F matches "s"). Keys that match no field are
//    skipped.
//  * A JSON null leaves the field untouched, that is at its empty value when
//    decoding into a fresh record.
//  * A value of the wrong JSON kind for its field fails the whole decoding,
//    whether or not the field is used later.
//  * A `DateTime` field holds a JSON string in RFC 3339 form.
//
// Parsing for a record keeps only what its fields can use: the values of
// unknown keys are checked for syntax but never stored, so memory follows
// the known fields rather than the size of the input. Fields marked
// `unread` can be checked without being kept (Keep::kRead).
//
// Decoding a record: give the record type a function found by argument
// lookup, `std::vector<json::Field> fieldsOf(Record& r)`, that lists its
// fields with `json::field("name", r.member)`; then call
// `json::decode(text, record)` or `json::decodeInto(value, record, path)`.
// Supported member types: std::string, bool, std::int64_t, json::DateTime,
// json::Value (any JSON value), std::map<std::string, T>, std::vector<T>,
// std::optional<T> (null or absent leaves std::nullopt) and records.
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "pkg/provenance/codec/rfc3339.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/codec/value_builder.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::json {

// A decoded JSON string that owns its bytes or, for a long string read by
// `parse` (long_strings.h), views them in the text that was parsed: that
// text must then outlive the Text and its copies. own() ends the viewing.
class Text {
 public:
  Text() = default;
  Text(std::string s) : owned_(std::move(s)) {}
  Text(const char* s) : owned_(s) {}
  static Text viewing(std::string_view bytes) {
    Text t;
    t.view_ = bytes;
    t.viewing_ = true;
    return t;
  }

  std::string_view view() const { return viewing_ ? view_ : std::string_view(owned_); }
  operator std::string_view() const { return view(); }
  bool viewsInput() const { return viewing_; }
  void own() {
    if (!viewing_) return;
    owned_.assign(view_);
    viewing_ = false;
    view_ = {};
  }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }

 private:
  std::string owned_;
  std::string_view view_;
  bool viewing_ = false;
};

// What a decoder can use of a JSON value, so that the parser can leave out
// the rest. kAny keeps everything; kScalar a text, boolean, number or
// date-time; kRecord the named fields; kList and kMap their `element`;
// kSkip nothing (a value nobody reads and that cannot fail to decode).
//
// A shape with a `check` belongs to a value that is decoded only to see
// whether it decodes: the parser runs the check on the complete value and
// keeps null in its place when it passes (so that decoding it leaves the
// member empty) and a discarded value when it fails (which every typed
// decoding rejects).
struct Shape {
  enum class Kind { kAny, kScalar, kRecord, kList, kMap, kSkip };
  Kind kind = Kind::kAny;
  std::vector<std::pair<std::string_view, const Shape*>> fields;  // kRecord
  const Shape* element = nullptr;                                 // kList, kMap
  bool (*check)(Value& value) = nullptr;
  bool view = false;  // a json::Text: a long string may stay a view into the text
};

// Which fields of a record a decoding keeps. kAll: every field. kRead:
// fields marked `unread` are decoded only to be checked and stay at their
// empty values. kNone: nothing is kept, everything is checked.
enum class Keep { kAll, kRead, kNone };

// Parses `text` by the rules above, in one pass and in time linear in the
// text. With a `shape`, values that cannot matter to it (unknown keys of
// records, the contents of containers of the wrong kind, values that are
// only checked) are left out of the result. With a `budget`, what is kept
// is charged to it (value_builder.h). Errors begin with "invalid JSON: "
// and name the line and column of the fault, or say "the value takes too
// much memory for the size of its text" when the budget runs out.
Result<Tree> parse(std::string_view text, const Shape* shape = nullptr,
                   std::optional<MemoryBudget> budget = std::nullopt);

// An RFC 3339 date-time read under rfc3339::kStatementTimes ("T" and "Z"
// upper case, seconds 00-59; rfc3339.h states the grammar and why metadata
// times are read under another policy).
using DateTime = rfc3339::DateTime;
// Parses one date-time text; the error quotes the text:
// "parsing time \"TEXT\": not an RFC 3339 date-time".
Result<DateTime> parseDateTime(std::string_view text);

// One known field of a record: its JSON name, how to decode a non-null
// value into the member (`path` names the value in error messages), what of
// the value the decoding uses under each Keep (nullptr: everything), and
// whether any reader reads the member after decoding (see Keep::kRead).
struct Field {
  std::string_view name;
  std::function<Status(Value& value, const std::string& path)> decode;
  const Shape* (*shape)(Keep keep) = nullptr;
  bool unread = false;
};

// `f`, marked as a field that no reader reads: Keep::kRead checks it and
// leaves the member empty.
inline Field unread(Field f) {
  f.unread = true;
  return f;
}

// True when a JSON key designates the field `name` by the matching rule
// above (exactly, else ignoring letter case).
bool keyMatches(std::string_view key, std::string_view name);

// Decodes the object `value` into the fields; null decodes to nothing. Any
// other kind fails. Field values may be moved out of `value`.
Status decodeObject(Value& value, const std::vector<Field>& fields, const std::string& path);

// The error for a value of the wrong kind: "cannot decode JSON KIND into
// PATH of type WANTED" (or "into a value of type WANTED" at the top).
Error kindError(const Value& value, const std::string& path, std::string_view wanted);

// The path of a map entry in error messages: PATH["KEY"], with control
// characters, quotes and backslashes of the key escaped.
std::string entryPath(const std::string& path, std::string_view key);

// Decoding of one non-null value into a member, by member type.
Status decodeInto(Value& value, std::string& out, const std::string& path);
Status decodeInto(Value& value, Text& out, const std::string& path);
Status decodeInto(Value& value, bool& out, const std::string& path);
Status decodeInto(Value& value, std::int64_t& out, const std::string& path);
Status decodeInto(Value& value, DateTime& out, const std::string& path);
Status decodeInto(Value& value, Value& out, const std::string& path);

template <class T>
concept Record = requires(T& r) {
  { fieldsOf(r) } -> std::convertible_to<std::vector<Field>>;
};

template <Record T>
Status decodeInto(Value& value, T& out, const std::string& path) {
  return decodeObject(value, fieldsOf(out), path);
}

template <class T>
Status decodeInto(Value& value, std::optional<T>& out, const std::string& path);
template <class T>
Status decodeInto(Value& value, std::vector<T>& out, const std::string& path);
template <class T>
Status decodeInto(Value& value, std::map<std::string, T>& out, const std::string& path);

template <class T>
Status decodeInto(Value& value, std::optional<T>& out, const std::string& path) {
  if (value.is_null()) return {};
  if (!out) out.emplace();
  return decodeInto(value, *out, path);
}

template <class T>
Status decodeInto(Value& value, std::vector<T>& out, const std::string& path) {
  if (!value.is_array()) return fail(kindError(value, path, "list"));
  out.clear();
  out.reserve(value.size());
  for (size_t i = 0; i < value.size(); ++i) {
    T& item = out.emplace_back();
    if (value[i].is_null()) continue;
    if (auto s = decodeInto(value[i], item, path + "[" + std::to_string(i) + "]"); !s) return s;
  }
  return {};
}

template <class T>
Status decodeInto(Value& value, std::map<std::string, T>& out, const std::string& path) {
  if (!value.is_object()) return fail(kindError(value, path, "object"));
  for (auto& [key, item] : value.items()) {
    T& slot = out[key];
    slot = T{};
    if (item.is_null()) continue;
    if (auto s = decodeInto(item, slot, entryPath(path, key)); !s) return s;
  }
  return {};
}

template <class T, Keep K = Keep::kAll>
const Shape* shapeOf();

namespace detail {
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};
template <class T>
struct IsMap : std::false_type {};
template <class T>
struct IsMap<std::map<std::string, T>> : std::true_type {};

// Whether a non-null value decodes into a T.
template <class T>
bool decodes(Value& value) {
  T scratch{};
  return decodeInto(value, scratch, "").has_value();
}

template <class T, Keep K>
Shape makeShape() {
  constexpr auto check = K == Keep::kNone ? &decodes<T> : nullptr;
  if constexpr (std::is_same_v<T, Value> || std::is_same_v<T, Tree>) {
    return Shape{K == Keep::kNone ? Shape::Kind::kSkip : Shape::Kind::kAny, {}, nullptr, nullptr};
  } else if constexpr (std::is_same_v<T, Text>) {
    return Shape{Shape::Kind::kScalar, {}, nullptr, check, /*view=*/true};
  } else if constexpr (IsOptional<T>::value) {
    return makeShape<typename T::value_type, K>();
  } else if constexpr (IsVector<T>::value) {
    return Shape{Shape::Kind::kList, {}, shapeOf<typename T::value_type, K>(), check};
  } else if constexpr (IsMap<T>::value) {
    return Shape{Shape::Kind::kMap, {}, shapeOf<typename T::mapped_type, K>(), check};
  } else if constexpr (Record<T>) {
    T sample{};
    Shape s{Shape::Kind::kRecord, {}, nullptr, check};
    for (const Field& f : fieldsOf(sample)) {
      const Keep sub = K == Keep::kRead && f.unread ? Keep::kNone : K;
      s.fields.emplace_back(f.name, f.shape(sub));
    }
    return s;
  } else {
    return Shape{Shape::Kind::kScalar, {}, nullptr, check};
  }
}

template <class T>
const Shape* shapeFor(Keep keep) {
  switch (keep) {
    case Keep::kRead:
      return shapeOf<T, Keep::kRead>();
    case Keep::kNone:
      return shapeOf<T, Keep::kNone>();
    default:
      return shapeOf<T, Keep::kAll>();
  }
}
}  // namespace detail

// The shape of a member type under a Keep, made once and never changed.
template <class T, Keep K>
const Shape* shapeOf() {
  static const Shape shape = detail::makeShape<T, K>();
  return &shape;
}

// A field named `name` decoded into `member` by its type.
template <class T>
Field field(std::string_view name, T& member) {
  return Field{name, [&member](Value& value, const std::string& path) { return decodeInto(value, member, path); },
               &detail::shapeFor<T>};
}

// Parses `text` and decodes it into `record` (a null document leaves the
// record untouched). With Keep::kRead the fields marked `unread` are
// checked by the same rules but left empty, so that memory follows what the
// readers use. With a `budget`, the parsed value is built within it (see
// `parse`). Errors: those of `parse` and of the fields; with kRead the
// error of an unread field may name a different fault of the same input.
template <Record T>
Status decode(std::string_view text, T& record, Keep keep = Keep::kAll,
              std::optional<MemoryBudget> budget = std::nullopt) {
  auto value = parse(text, detail::shapeFor<T>(keep), budget);
  if (!value) return fail(value.error());
  return decodeInto(*value, record, "");
}

}  // namespace quillet::json
