/*
 * Contexts form a chain of shared flags: cancelling sets one flag, and checking walks from a
 * context's own flag up through its ancestors.
 */
#include "pkg/provenance/net/context.h"

namespace quillet::net {

Context Context::withDeadline(Clock::time_point deadline) const {
  // The copy shares this context's flag, so cancel() on either one ends both; withCancel() gives a
  // separate flag.
  Context child = *this;
  if (!deadline_ || deadline < *deadline_) child.deadline_ = deadline;
  return child;
}

Context Context::withCancel() const {
  Context child = *this;
  child.flag_ = std::make_shared<Flag>();
  child.flag_->parent = flag_;
  return child;
}

void Context::cancel() const { flag_->cancelled.store(true); }

bool Context::cancelled() const {
  for (const Flag* f = flag_.get(); f != nullptr; f = f->parent.get()) {
    if (f->cancelled.load()) return true;
  }
  return false;
}

Status Context::check() const {
  if (cancelled()) return fail("context canceled");
  if (deadline_ && Clock::now() >= *deadline_) return fail("context deadline exceeded");
  return {};
}

}  // namespace quillet::net
