#include "pkg/provenance/codec/value_builder.h"

#include <functional>
#include <limits>
#include <utility>

namespace quillet::json {

namespace internal {

size_t MemberNames::operator()(size_t at) const { return (*this)(std::string_view((*entries)[at].first)); }
size_t MemberNames::operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
bool MemberNames::operator()(size_t a, size_t b) const { return (*entries)[a].first == (*entries)[b].first; }
bool MemberNames::operator()(std::string_view name, size_t at) const { return name == (*entries)[at].first; }
bool MemberNames::operator()(size_t at, std::string_view name) const { return name == (*entries)[at].first; }

}  // namespace internal

Value& MemberIndex::slot(Value& object, std::string&& key) {
  // The ordered object is a vector of (name, value) pairs: its positions
  // stay valid as it grows, and the vector itself stays where it is when the
  // Value holding it moves.
  using Entries = internal::MemberNames::Entries;
  Entries& members = object.get_ref<Value::object_t&>();
  if (positions_.empty() && members.size() < kLinearUpTo) {
    for (auto& [name, value] : members) {
      if (name == key) return value;
    }
    members.emplace_back(std::move(key), nullptr);
    return members.back().second;
  }
  if (positions_.empty()) {
    const internal::MemberNames names{&members};
    positions_ = decltype(positions_)(2 * members.size(), names, names);
    for (size_t at = 0; at < members.size(); ++at) positions_.insert(at);
  }
  if (auto it = positions_.find(std::string_view(key)); it != positions_.end()) return members[*it].second;
  members.emplace_back(std::move(key), nullptr);
  positions_.insert(members.size() - 1);
  return members.back().second;
}

MemoryBudget MemoryBudget::forText(size_t textSize, size_t factor, size_t floor) {
  const size_t max = std::numeric_limits<size_t>::max();
  const size_t scaled = textSize > (max - floor) / factor ? max : textSize * factor + floor;
  return MemoryBudget(scaled);
}

bool MemoryBudget::charge(size_t bytes) {
  if (bytes > left_) {
    left_ = 0;
    return false;
  }
  left_ -= bytes;
  return true;
}

}  // namespace quillet::json
