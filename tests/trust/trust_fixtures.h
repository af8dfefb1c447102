// The shared test helpers under the short names the trust tests use inside
// their own `testing` namespace.
#pragma once

#include "tests/support/files.h"
#include "tests/support/scoped_env.h"
#include "tests/support/scratch_dir.h"

namespace quillet::trust::testing {

using quillet::testing::readVector;
using quillet::testing::ScopedEnv;
using quillet::testing::ScratchDir;

}  // namespace quillet::trust::testing
