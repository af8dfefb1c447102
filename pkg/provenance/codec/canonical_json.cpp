/*
 * Writes a JSON tree as one canonical string, so that equal values give equal bytes to check a
 * signature over. encode starts write at level 1; write appends scalars itself and calls itself
 * for array items, and writeObject calls back into it for members. All of them append to one
 * shared string, which encode drops when any step fails, so a caller gets no partial text.
 */
#include "pkg/provenance/codec/canonical_json.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace quillet::canonical_json {
namespace {

void writeString(const std::string& s, std::string& out) {
  out.push_back('"');
  for (const char c : s) {
    // Only these two characters get a backslash; control characters pass through raw, so the
    // result may not be valid ordinary JSON.
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  out.push_back('"');
}

// Byte order, whatever the signedness of `char`.
bool byteLess(const std::string& a, const std::string& b) {
  // memcmp compares bytes as unsigned, so 0x7f sorts before 0xc3. When the common part is equal
  // the shorter name comes first: "a" before "ab".
  const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
  return c < 0 || (c == 0 && a.size() < b.size());
}

// `depth` is the nesting level of `v`, the top value being level 1; only
// arrays and objects count against the bound, as in json::parseStrict.
Status write(const nlohmann::json& v, std::string& out, int depth);

// Members in the byte order of their names; `depth` is the members' own.
Status writeObject(const nlohmann::json::object_t& object, std::string& out, int depth) {
  using Member = nlohmann::json::object_t::value_type;
  // Sorting pointers avoids copying the members; they stay valid because the object is not changed
  // meanwhile.
  std::vector<const Member*> members;
  members.reserve(object.size());
  for (const auto& member : object) members.push_back(&member);
  std::sort(members.begin(), members.end(),
            [](const Member* a, const Member* b) { return byteLess(a->first, b->first); });
  out.push_back('{');
  bool first = true;
  for (const Member* member : members) {
    if (!first) out.push_back(',');
    first = false;
    writeString(member->first, out);
    out.push_back(':');
    if (auto st = write(member->second, out, depth); !st) return st;
  }
  out.push_back('}');
  return {};
}

Status write(const nlohmann::json& v, std::string& out, int depth) {
  using T = nlohmann::json::value_t;
  // Checked before descending, which bounds the recursion. Scalars are exempt, so an array at the
  // last allowed level may still hold numbers or strings.
  if (v.is_structured() && depth > json::kMaxDepth) {
    return fail(errorf("nested deeper than %d levels", json::kMaxDepth));
  }
  switch (v.type()) {
    case T::null:
      out += "null";
      return {};
    case T::boolean:
      out += v.get<bool>() ? "true" : "false";
      return {};
    case T::number_integer:
      out += std::to_string(v.get<std::int64_t>());
      return {};
    // Kept apart from the signed case because values above the signed 64-bit maximum would not
    // survive a conversion to int64.
    case T::number_unsigned:
      out += std::to_string(v.get<std::uint64_t>());
      return {};
    case T::number_float:
      return fail(errorf("canonical JSON does not allow floating-point number %s", v.dump()));
    case T::string:
      writeString(v.get_ref<const std::string&>(), out);
      return {};
    case T::array: {
      out.push_back('[');
      bool first = true;
      for (const auto& item : v) {
        if (!first) out.push_back(',');
        first = false;
        // Items lie one level below their array. writeObject is handed the raised depth instead
        // and passes it on unchanged, so both kinds of nesting count alike.
        if (auto st = write(item, out, depth + 1); !st) return st;
      }
      out.push_back(']');
      return {};
    }
    case T::object:
      return writeObject(v.get_ref<const nlohmann::json::object_t&>(), out, depth + 1);
    case T::binary:
    case T::discarded:
      break;
  }
  return fail("canonical JSON cannot hold this value");
}

}  // namespace

Result<std::string> encode(const nlohmann::json& value) {
  std::string out;
  if (auto st = write(value, out, 1); !st) return fail(st.error());
  return out;
}

}  // namespace quillet::canonical_json
