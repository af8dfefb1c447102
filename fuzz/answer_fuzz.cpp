// A server's answer body, read as JSON or (when labelled so) YAML. The first
// input byte picks the label. Aliases may not blow a small answer up.
#include <functional>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/net/answer.h"

using namespace quillet;
using fuzz::require;

namespace {

size_t nodes(const nlohmann::ordered_json& v) {
  size_t n = 1;
  if (v.is_structured()) {
    for (const auto& child : v) n += nodes(child);
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* const labels[] = {"application/json", "application/yaml", "Application/YAML; charset=utf-8", "text/plain"};
  const std::string_view label = labels[data[0] % 4];
  const std::string_view body = fuzz::textOf(data + 1, size - 1);
  auto value = net::decodeAnswer(label, body);
  if (!value) return 0;
  // "About two nodes per byte": allow slack for the smallest documents.
  require(nodes(*value) <= 4 * body.size() + 16, "an answer expands to at most a few nodes per byte");
  (void)value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
