#include "pkg/provenance/codec/value_builder.h"

#include <functional>
#include <iterator>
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

namespace {

// The members of each container are emptied from the back, each one
// dismantled before it is removed: removing an empty container or a scalar
// frees memory and allocates none.
template <class J>
void dismantleValue(J& value) noexcept {
  if (value.is_array()) {
    auto& items = value.template get_ref<typename J::array_t&>();
    while (!items.empty()) {
      dismantleValue(items.back());
      items.pop_back();
    }
  } else if (value.is_object()) {
    auto& members = value.template get_ref<typename J::object_t&>();
    while (!members.empty()) {
      auto last = std::prev(members.end());
      dismantleValue(last->second);
      if constexpr (requires { members.pop_back(); }) {
        members.pop_back();  // an ordered object: a vector of members
      } else {
        members.erase(last);
      }
    }
  }
}

// One level of toSorted; each member is dismantled once it is converted.
// What is built is held in trees, so that running out of memory midway frees
// it without allocating.
SortedTree sorted(Value& value) {
  switch (value.type()) {
    case Value::value_t::array: {
      auto& items = value.get_ref<Value::array_t&>();
      SortedTree out(nlohmann::json::array());
      out.get_ref<nlohmann::json::array_t&>().reserve(items.size());
      for (Value& item : items) {
        out.push_back(sorted(item));
        dismantleValue(item);
      }
      return out;
    }
    case Value::value_t::object: {
      SortedTree out(nlohmann::json::object());
      auto& members = out.get_ref<nlohmann::json::object_t&>();
      for (auto& [name, item] : value.get_ref<Value::object_t&>()) {
        members.insert_or_assign(name, static_cast<nlohmann::json&&>(sorted(item)));
        dismantleValue(item);
      }
      return out;
    }
    case Value::value_t::string:
      return SortedTree(nlohmann::json(std::move(value.get_ref<std::string&>())));
    case Value::value_t::binary:
      return SortedTree(nlohmann::json::binary(std::move(value.get_binary())));
    default:
      return SortedTree(nlohmann::json(value));  // a scalar
  }
}

}  // namespace

SortedTree toSorted(Value&& value) {
  SortedTree out = sorted(value);
  dismantleValue(value);
  value = nullptr;
  return out;
}

void dismantle(Value& value) noexcept { dismantleValue(value); }
void dismantle(nlohmann::json& value) noexcept { dismantleValue(value); }

MemoryBudget MemoryBudget::forText(size_t textSize, size_t factor, size_t floor) {
  const size_t max = std::numeric_limits<size_t>::max();
  const size_t scaled = textSize > (max - floor) / factor ? max : textSize * factor + floor;
  return MemoryBudget(scaled, true);
}

MemoryBudget MemoryBudget::forValues(size_t bytes) { return MemoryBudget(bytes, false); }

bool MemoryBudget::charge(size_t bytes) {
  if (bytes > left_) {
    left_ = 0;
    return false;
  }
  left_ -= bytes;
  return true;
}

}  // namespace quillet::json
