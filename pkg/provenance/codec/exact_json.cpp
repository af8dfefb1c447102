#include "pkg/provenance/codec/exact_json.h"

#include <algorithm>
#include <limits>

#include "pkg/provenance/codec/base64.h"
#include "pkg/provenance/codec/terminal_text.h"

namespace quillet::json {
namespace {

// A member path holds names as the sender chose them.
std::string shown(std::string_view where) { return terminal::escapeControls(where); }

}  // namespace

Status ExactReader::status() const {
  if (error_) return fail(*error_);
  return {};
}

bool ExactReader::object(const Value& v, std::string_view where) {
  if (v.is_object()) return true;
  mismatch(where, "an object");
  return false;
}

bool ExactReader::array(const Value& v, std::string_view where) {
  if (v.is_array()) return true;
  mismatch(where, "an array");
  return false;
}

void ExactReader::integer(const Value& obj, std::string_view key, std::string_view where,
                          std::optional<std::int64_t>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  const bool fits = it->is_number_integer() &&
                    (!it->is_number_unsigned() ||
                     it->get<std::uint64_t>() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()));
  if (!fits) return mismatch(join(where, key), "a signed 64-bit integer");
  out = it->get<std::int64_t>();
}

void ExactReader::text(const Value& obj, std::string_view key, std::string_view where,
                       std::optional<std::string>& out) {
  auto it = obj.find(key);
  if (it == obj.end() || it->is_null()) return;
  if (!it->is_string()) return mismatch(join(where, key), "a string");
  out = it->get<std::string>();
}

void ExactReader::bytes(const Value& obj, std::string_view key, std::string_view where, Bytes& out) {
  std::optional<std::string> encoded;
  text(obj, key, where, encoded);
  if (!encoded) return;
  auto decoded = base64::decode(*encoded);
  if (!decoded) return keep(errorf("%s: %s: %w", prefix_, shown(join(where, key)), decoded.error()));
  out = std::move(*decoded);
}

void ExactReader::texts(const Value& v, std::string_view where, std::vector<std::string>& out) {
  if (v.is_null()) return;
  const bool ok = v.is_array() && std::all_of(v.begin(), v.end(), [](const Value& item) { return item.is_string(); });
  if (!ok) return mismatch(where, "an array of strings");
  for (const auto& item : v) out.push_back(item.get<std::string>());
}

void ExactReader::texts(const Value& obj, std::string_view key, std::string_view where, std::vector<std::string>& out) {
  if (auto it = obj.find(key); it != obj.end()) texts(*it, join(where, key), out);
}

std::string ExactReader::join(std::string_view where, std::string_view key) {
  return where.empty() ? std::string(key) : std::string(where) + "." + std::string(key);
}

void ExactReader::mismatch(std::string_view where, std::string_view want) {
  keep(where.empty() ? errorf("%s: want %s", prefix_, want) : errorf("%s: %s: want %s", prefix_, shown(where), want));
}

void ExactReader::keep(Error e) {
  if (!error_) error_ = std::move(e);
}

}  // namespace quillet::json
