// A server's answer body, read as JSON or (when labelled so) YAML. The first
// input byte picks the label. No answer may blow up beyond its memory budget.
#include <functional>

#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/codec/value_builder.h"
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
  const char* const labels[] = {"application/json", "application/yaml", "Application/YAML; charset=utf-8",
                                "text/plain"};
  const std::string_view label = labels[data[0] % 4];
  const std::string_view body = fuzz::textOf(data + 1, size - 1);
  auto value = net::decodeAnswer(label, body);
  if (!value) return 0;
  // Every node kept is charged at least MemoryBudget::kPerValue.
  const size_t budget = net::kAnswerMemoryFactor * body.size() + net::kAnswerMemoryFloor;
  require(nodes(*value) <= budget / json::MemoryBudget::kPerValue + 1, "an answer stays within its memory budget");
  (void)value->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return 0;
}
