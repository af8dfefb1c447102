/*
 * Reads typed members out of parsed JSON and remembers the first thing that was wrong. The public
 * readers go through find, which settles absence and null, and mostly through member, which adds
 * the test of the kind. A failure goes by way of mismatch, where the format words it, to keep,
 * which stores it. Readers do not stop after a failure, so a caller can read a whole structure and
 * then ask status once; until then the values read are not to be relied on.
 */
#include "pkg/provenance/codec/exact_json.h"

#include <algorithm>
#include <limits>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/terminal_text.h"

namespace quillet::json {
namespace {

// A member path holds names as the sender chose them.
std::string shown(std::string_view where) { return terminal::escapeControls(where); }

std::string_view answerPhrase(Want want) {
  switch (want) {
    case Want::kObject:
      return "an object";
    case Want::kArray:
      return "an array";
    case Want::kString:
      return "a string";
    case Want::kStrings:
    case Want::kStringItems:
      return "an array of strings";
    case Want::kBoolean:
      return "a boolean";
    case Want::kInt64:
      return "a signed 64-bit integer";
    case Want::kCount:
      return "a non-negative integer";
    case Want::kNonZero:
      return "a positive integer";
  }
  return "a value of another kind";
}

Error wordAnswer(const Mismatch& m) {
  // With no key the value itself is at fault and `where` is its full path; otherwise the two are
  // joined, as in "a" and "b" to "a.b". Both empty means the top value, which is reported without
  // a path.
  const std::string path = m.key.empty() ? std::string(m.where) : ExactReader::join(m.where, m.key);
  if (path.empty()) return errorf("%s: want %s", m.prefix, answerPhrase(m.want));
  return errorf("%s: %s: want %s", m.prefix, shown(path), answerPhrase(m.want));
}

template <class J>
bool isInt64(const J& v) {
  // The library stores a parsed non-negative integer as unsigned, so this accepts signed values at
  // once and bounds the others: 9223372036854775807 passes, 9223372036854775808 does not.
  // Floating-point numbers such as 1.0 fail the first test.
  if (!v.is_number_integer()) return false;
  return !v.is_number_unsigned() ||
         v.template get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
}

// Whether `v` is of the kind `want` names (the kinds of a single value).
template <class J>
bool isKind(const J& v, Want want) {
  switch (want) {
    case Want::kObject:
      return v.is_object();
    case Want::kArray:
      return v.is_array();
    case Want::kString:
      return v.is_string();
    case Want::kBoolean:
      return v.is_boolean();
    case Want::kInt64:
      return isInt64(v);
    case Want::kCount:
      // Zero passes and negatives fail. The test is on the stored type, so a non-negative number
      // held as a signed integer is refused as well.
      return v.is_number_unsigned();
    case Want::kStrings:
    case Want::kStringItems:
    case Want::kNonZero:
      break;
  }
  // The list kinds and kNonZero cannot be judged from the kind of one value; readTexts and
  // positive test those themselves.
  return false;
}

}  // namespace

// Under this format {"a": null} reads as if "a" were not there: fine for an optional member, a
// mismatch for a required one.
const Format kAnswerFormat{.word = wordAnswer, .nullIsAbsent = true};

template <class J>
Status BasicExactReader<J>::status() const {
  if (error_) return fail(*error_);
  return {};
}

template <class J>
bool BasicExactReader<J>::object(const J& v, std::string_view where) {
  return is(v, where, Want::kObject);
}

template <class J>
bool BasicExactReader<J>::array(const J& v, std::string_view where) {
  return is(v, where, Want::kArray);
}

template <class J>
bool BasicExactReader<J>::string(const J& v, std::string_view where) {
  return is(v, where, Want::kString);
}

// The pointer returned leads into `obj` and lasts no longer than it does. Null means absent or of
// the wrong kind; only the latter, or a required member's absence, records an error.
template <class J>
const J* BasicExactReader<J>::object(const J& obj, std::string_view key, std::string_view where, Need need) {
  return member(obj, key, where, Want::kObject, need);
}

template <class J>
const J* BasicExactReader<J>::array(const J& obj, std::string_view key, std::string_view where, Need need) {
  return member(obj, key, where, Want::kArray, need);
}

template <class J>
void BasicExactReader<J>::integer(const J& obj, std::string_view key, std::string_view where,
                                  std::optional<std::int64_t>& out, Need need) {
  // `out` is written only on success, so a value it held before stays when the member is absent or
  // wrong.
  if (const J* v = member(obj, key, where, Want::kInt64, need)) out = v->template get<std::int64_t>();
}

template <class J>
void BasicExactReader<J>::count(const J& obj, std::string_view key, std::string_view where,
                                std::optional<std::uint64_t>& out, Need need) {
  if (const J* v = member(obj, key, where, Want::kCount, need)) out = v->template get<std::uint64_t>();
}

template <class J>
void BasicExactReader<J>::positive(const J& obj, std::string_view key, std::string_view where,
                                   std::optional<std::uint64_t>& out, Need need) {
  // Read into a local first so that a zero does not reach `out`. A negative or missing required
  // number is reported by count as kCount; only an actual 0 is reported as kNonZero.
  std::optional<std::uint64_t> n;
  count(obj, key, where, n, need);
  if (n && *n == 0) return mismatch(where, key, Want::kNonZero);
  if (n) out = n;
}

template <class J>
void BasicExactReader<J>::boolean(const J& obj, std::string_view key, std::string_view where, std::optional<bool>& out,
                                  Need need) {
  if (const J* v = member(obj, key, where, Want::kBoolean, need)) out = v->template get<bool>();
}

template <class J>
void BasicExactReader<J>::text(const J& obj, std::string_view key, std::string_view where,
                               std::optional<std::string>& out, Need need) {
  if (const J* v = member(obj, key, where, Want::kString, need)) out = v->template get<std::string>();
}

template <class J>
void BasicExactReader<J>::bytes(const J& obj, std::string_view key, std::string_view where, Bytes& out, Need need) {
  std::optional<std::string> encoded;
  text(obj, key, where, encoded, need);
  if (!encoded) return;
  auto decoded = base64::decode(*encoded);
  // Bad base64 is no mismatch of kind, so this message is built here and not by the format's word
  // function; it wraps the decoder's error, which names the offset.
  if (!decoded) return keep(errorf("%s: %s: %w", prefix_, shown(join(where, key)), decoded.error()));
  out = std::move(*decoded);
}

template <class J>
void BasicExactReader<J>::texts(const J& v, std::string_view where, std::vector<std::string>& out) {
  readTexts(&v, where, "", out);
}

template <class J>
void BasicExactReader<J>::texts(const J& obj, std::string_view key, std::string_view where,
                                std::vector<std::string>& out, Need need) {
  // Uses find and not member, because isKind answers false for kStrings and would refuse even a
  // proper list.
  readTexts(find(obj, key, where, Want::kStrings, need), where, key, out);
}

template <class J>
void BasicExactReader<J>::readTexts(const J* v, std::string_view where, std::string_view key,
                                    std::vector<std::string>& out) {
  // The null test looks like a repeat of find's, but the overload that takes a value directly
  // comes here without passing through find.
  if (v == nullptr || (v->is_null() && format_->nullIsAbsent)) return;
  if (!v->is_array()) return mismatch(where, key, Want::kStrings);
  // All items are tested before any is copied, so ["a", 1] adds nothing to `out`. On success the
  // items are appended to what `out` already holds.
  if (!std::all_of(v->begin(), v->end(), [](const J& item) { return item.is_string(); })) {
    return mismatch(where, key, Want::kStringItems);
  }
  for (const auto& item : *v) out.push_back(item.template get<std::string>());
}

template <class J>
std::string BasicExactReader<J>::join(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

template <class J>
const J* BasicExactReader<J>::find(const J& obj, std::string_view key, std::string_view where, Want want, Need need) {
  // In nlohmann's library find on a value that is not an object gives end(), so its members simply
  // count as absent; callers check the object itself first to get the fitting error.
  const auto it = obj.find(key);
  if (it != obj.end() && !(format_->nullIsAbsent && it->is_null())) return &*it;
  if (need == Need::kRequired) mismatch(where, key, want);
  return nullptr;
}

template <class J>
const J* BasicExactReader<J>::member(const J& obj, std::string_view key, std::string_view where, Want want, Need need) {
  const J* v = find(obj, key, where, want, need);
  // Where the format does not treat null as absent, find returns the null and it is refused here
  // for its kind.
  if (v == nullptr || isKind(*v, want)) return v;
  mismatch(where, key, want);
  return nullptr;
}

template <class J>
bool BasicExactReader<J>::is(const J& v, std::string_view where, Want want) {
  if (isKind(v, want)) return true;
  mismatch(where, "", want);
  return false;
}

template <class J>
void BasicExactReader<J>::mismatch(std::string_view where, std::string_view key, Want want) {
  keep(format_->word(Mismatch{.prefix = prefix_, .where = where, .key = key, .want = want}));
}

template <class J>
void BasicExactReader<J>::keep(Error e) {
  // The first error wins; later ones are often only its consequences.
  if (!error_) error_ = std::move(e);
}

// The templates are defined in this source file, so other files can link only against the two
// types instantiated here. A further JSON type needs its own line.
template class BasicExactReader<Value>;
template class BasicExactReader<nlohmann::json>;

}  // namespace quillet::json
