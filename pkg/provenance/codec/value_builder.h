// Building JSON values from a reader's events: objects that keep their
// members in document order without slowing down as they grow, and a bound
// on what a value may cost in memory, charged while it is built.
//
// nlohmann's ordered object looks a new member's name up by walking every
// member before it, so an object of n members costs n² comparisons to read;
// an answer or document of a million short members would take minutes.
// `MemberIndex` keeps a hash index beside each large object instead.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <unordered_set>

#include "pkg/provenance/errors/error.h"

namespace quillet::json {

// A generic JSON value. Objects keep their keys in document order.
using Value = nlohmann::ordered_json;

namespace internal {
// Hashes and compares member positions in an ordered object by the names at
// those positions, and names directly, so a name is looked up without a copy.
struct MemberNames {
  using is_transparent = void;
  using Entries = Value::object_t::Container;
  const Entries* entries = nullptr;
  size_t operator()(size_t at) const;
  size_t operator()(std::string_view name) const;
  bool operator()(size_t a, size_t b) const;
  bool operator()(std::string_view name, size_t at) const;
  bool operator()(size_t at, std::string_view name) const;
};
}  // namespace internal

// The members of one object under construction, found by name in constant
// time. One index serves one object, from its start to its end; the object
// must be given to every call and must not be changed by other means
// meanwhile (moving the Value that holds it is fine).
class MemberIndex {
 public:
  MemberIndex() = default;
  MemberIndex(MemberIndex&&) noexcept = default;
  MemberIndex& operator=(MemberIndex&&) noexcept = default;

  // The place of member `key` in `object`: a new null member at the end, or
  // for a repeated name the member already there (which keeps its place and
  // takes the later value).
  Value& slot(Value& object, std::string&& key);

 private:
  // Objects this small are searched member by member; the index is built
  // when one grows past it.
  static constexpr size_t kLinearUpTo = 16;
  std::unordered_set<size_t, internal::MemberNames, internal::MemberNames> positions_;
};

// What a value built from outside text may cost in memory. Builders charge
// kPerValue for every value they keep (a member's name and value count as
// two) plus the bytes of every text they copy, and stop when the budget is
// spent. kPerValue covers a kept value's own storage with the slack of the
// containers around it, so the charged sum bounds the real cost.
class MemoryBudget {
 public:
  static constexpr size_t kPerValue = 64;

  // A budget of `factor` bytes per byte of a text of `textSize` bytes, plus
  // `floor` for the smallest texts.
  static MemoryBudget forText(size_t textSize, size_t factor, size_t floor);

  // Takes `bytes` from the budget; false when less than that is left (the
  // budget then stays spent).
  [[nodiscard]] bool charge(size_t bytes);
  [[nodiscard]] bool chargeValue(size_t textBytes = 0) { return charge(kPerValue + textBytes); }

 private:
  explicit MemoryBudget(size_t bytes) : left_(bytes) {}
  size_t left_;
};

}  // namespace quillet::json
