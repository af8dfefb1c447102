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
#include <type_traits>
#include <unordered_set>
#include <utility>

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

// Empties `value`, innermost containers first, without allocating, so that
// destroying it afterwards allocates nothing either. nlohmann-json's
// destructor moves every member of a container onto a heap stack before
// freeing it: when memory has run out that allocation fails inside a
// noexcept destructor and ends the process, typically while an out-of-memory
// error unwinds past a large value. Recursion is one call per level of
// nesting (kMaxDepth at most for values this library reads or builds).
void dismantle(Value& value) noexcept;
void dismantle(nlohmann::json& value) noexcept;

// A JSON value that is dismantled, not merely destroyed, when it goes: what
// a reader returns for a value of any size, and what holds one while it is
// built or kept. It is a `J` in every other respect; moving its content into
// a plain `J` gives up that protection.
template <class J>
class BasicTree : public J {
 public:
  BasicTree() = default;
  BasicTree(J&& value) noexcept : J(std::move(value)) {}
  BasicTree(const J& value) : J(value) {}
  BasicTree(BasicTree&&) noexcept = default;
  BasicTree(const BasicTree&) = default;
  BasicTree& operator=(BasicTree&& other) noexcept {
    dismantle(*this);
    J::operator=(std::move(static_cast<J&>(other)));
    return *this;
  }
  BasicTree& operator=(const BasicTree& other) {
    BasicTree copy(other);
    return *this = std::move(copy);
  }
  ~BasicTree() { dismantle(*this); }
};
using Tree = BasicTree<Value>;
using SortedTree = BasicTree<nlohmann::json>;

// A tree given where a plain value is made (`Value v = tree;`, an
// assignment, a member's new value) is copied or moved as the value it is.
// Without these, nlohmann-json would take the tree for a container type of
// its own and convert it element by element.
inline void to_json(Value& out, const Tree& tree) { out = static_cast<const Value&>(tree); }
inline void to_json(Value& out, Tree&& tree) { out = static_cast<Value&&>(tree); }
inline void to_json(nlohmann::json& out, const SortedTree& tree) { out = static_cast<const nlohmann::json&>(tree); }
inline void to_json(nlohmann::json& out, SortedTree&& tree) { out = static_cast<nlohmann::json&&>(tree); }

// `value` as a value whose objects are sorted by name, its texts moved rather
// than copied and its containers emptied as they are converted, so that the
// conversion adds little to what `value` held. `value` is left empty.
SortedTree toSorted(Value&& value);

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
  // A budget of `bytes` for values alone: the texts copied are not charged
  // (chargeText always passes), for a reader whose texts together can never
  // be longer than its input.
  static MemoryBudget forValues(size_t bytes);

  // Takes `bytes` from the budget; false when less than that is left (the
  // budget then stays spent).
  [[nodiscard]] bool charge(size_t bytes);
  [[nodiscard]] bool chargeValue(size_t textBytes = 0) { return charge(kPerValue + textBytes); }
  // Takes the bytes of a copied text, unless the budget is for values alone.
  [[nodiscard]] bool chargeText(size_t bytes) { return !texts_ || charge(bytes); }
  // What is left, and giving back what a value that was let go had taken.
  size_t left() const { return left_; }
  void refund(size_t bytes) { left_ += bytes; }

 private:
  MemoryBudget(size_t bytes, bool texts) : left_(bytes), texts_(texts) {}
  size_t left_;
  bool texts_;
};

}  // namespace quillet::json
