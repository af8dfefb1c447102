// The opt-in account of why a verification failed: every log entry passed
// over and every trust material that could not be loaded, each with its
// reason. Off unless the user asks for it; when off it writes nothing.
#pragma once

#include <string_view>

namespace quillet::sys {

class DebugAccount {
 public:
  // Off: nothing is ever written.
  DebugAccount() = default;
  explicit DebugAccount(bool on) : on_(on) {}
  // On when the environment setting QUILLET_DEBUG is true (sys::isTrue:
  // "1", "t", "T", "TRUE", "true", "True").
  static DebugAccount fromEnvironment();

  bool on() const { return on_; }

  // "**Debug** entry %s: %s\n" to standard error: the entry's UUID and why
  // it was passed over. Each text is escaped and cut by terminal::escapeCut
  // (at most its first 4 KiB, then "… (%d bytes)"), here and below.
  void entryPassedOver(std::string_view uuid, std::string_view reason) const;
  // "**Debug** trust material: %s\n" to standard error: what could not be
  // loaded, and why.
  void trustMaterialFailed(std::string_view reason) const;

 private:
  bool on_ = false;
};

}  // namespace quillet::sys
