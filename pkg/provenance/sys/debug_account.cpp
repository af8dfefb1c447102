#include "pkg/provenance/sys/debug_account.h"

#include <string>

#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/sys/output.h"
#include "pkg/provenance/sys/settings.h"

namespace quillet::sys {

DebugAccount DebugAccount::fromEnvironment() { return DebugAccount(onSetting("QUILLET_DEBUG")); }

// The UUID and the reasons may quote what a log or mirror sent: each is
// escaped, so none of it can start a line of its own, and cut to its first
// terminal::kShownBytes bytes, so a huge answer makes no huge line.
void DebugAccount::entryPassedOver(std::string_view uuid, std::string_view reason) const {
  if (!on_) return;
  writeStderr("**Debug** entry " + terminal::escapeCut(uuid) + ": " + terminal::escapeCut(reason) + "\n");
}

void DebugAccount::trustMaterialFailed(std::string_view reason) const {
  if (!on_) return;
  writeStderr("**Debug** trust material: " + terminal::escapeCut(reason) + "\n");
}

}  // namespace quillet::sys
