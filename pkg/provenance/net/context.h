// A request context: cancellation and an optional deadline, handed from the
// verification down to every network request.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "pkg/provenance/errors/error.h"

namespace quillet::net {

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // Neither deadline nor cancellation; what the command passes.
  static Context background() { return Context(); }
  // A child that also ends at `deadline` (the earlier of the two wins).
  Context withDeadline(Clock::time_point deadline) const;
  Context withTimeout(Clock::duration timeout) const { return withDeadline(Clock::now() + timeout); }
  // A child that can be cancelled on its own; cancelling this context
  // cancels the child too.
  Context withCancel() const;

  // Cancels this context and every context derived from it.
  void cancel() const;

  std::optional<Clock::time_point> deadline() const { return deadline_; }
  bool cancelled() const;
  // Empty while the context may still be used; "context canceled" or
  // "context deadline exceeded" afterwards.
  Status check() const;

 private:
  Context() = default;
  struct Flag {
    std::atomic<bool> cancelled{false};
    std::shared_ptr<const Flag> parent;
  };
  std::shared_ptr<Flag> flag_ = std::make_shared<Flag>();
  std::optional<Clock::time_point> deadline_;
};

}  // namespace quillet::net
