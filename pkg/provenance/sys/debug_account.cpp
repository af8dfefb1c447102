#include "pkg/provenance/sys/debug_account.h"

#include <cstdlib>
#include <string>

#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/sys/output.h"

namespace quillet::sys {

DebugAccount DebugAccount::fromEnvironment() {
  const char* v = std::getenv("QUILLET_DEBUG");
  const std::string_view value = v != nullptr ? v : "";
  return DebugAccount(value == "1" || value == "true");
}

// The UUID and the reasons may quote what a log or mirror sent: every line
// is escaped whole, so none of it can start a line of its own.
void DebugAccount::entryPassedOver(std::string_view uuid, std::string_view reason) const {
  if (!on_) return;
  std::string line = "**Debug** entry ";
  line += uuid;
  line += ": ";
  line += reason;
  writeStderr(terminal::escapeControls(line) + "\n");
}

void DebugAccount::trustMaterialFailed(std::string_view reason) const {
  if (!on_) return;
  std::string line = "**Debug** trust material: ";
  line += reason;
  writeStderr(terminal::escapeControls(line) + "\n");
}

}  // namespace quillet::sys
