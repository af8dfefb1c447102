// The build stamps of the program that includes this header, fixed by its
// build as compile definitions (QUILLET_GIT_BRANCH, QUILLET_GIT_TAG,
// QUILLET_GIT_VERSION, QUILLET_GIT_COMMIT and, for builds that carry it,
// QUILLET_GIT_MAIN). A stamp the build leaves unset is the empty text.
// Include it from a program's main source only.
#pragma once

#include <optional>
#include <string_view>

#include "samples/stampshow/stamps.h"

#ifndef QUILLET_GIT_BRANCH
#define QUILLET_GIT_BRANCH ""
#endif
#ifndef QUILLET_GIT_TAG
#define QUILLET_GIT_TAG ""
#endif
#ifndef QUILLET_GIT_VERSION
#define QUILLET_GIT_VERSION ""
#endif
#ifndef QUILLET_GIT_COMMIT
#define QUILLET_GIT_COMMIT ""
#endif

namespace {

constexpr std::string_view gitBranch = QUILLET_GIT_BRANCH;
constexpr std::string_view gitTag = QUILLET_GIT_TAG;
constexpr std::string_view gitVersion = QUILLET_GIT_VERSION;
constexpr std::string_view gitCommit = QUILLET_GIT_COMMIT;
#ifdef QUILLET_GIT_MAIN
constexpr std::optional<std::string_view> gitMain = QUILLET_GIT_MAIN;
#else
constexpr std::optional<std::string_view> gitMain;
#endif

constexpr quillet::samples::Stamps buildStamps{gitBranch, gitTag, gitVersion, gitCommit, gitMain};

}  // namespace
