// Names of the trusted builder: its repository, the end-to-end test
// repository, the two reusable workflows whose signatures are trusted, and
// the OIDC token issuer their certificates must name.
#pragma once

#include <array>
#include <string_view>

namespace quillet {

inline constexpr std::string_view trustedBuilderRepository = "torvane/brackenforge";
inline constexpr std::string_view e2eTestRepository = "torvane/pallister";
inline constexpr std::array<std::string_view, 2> trustedReusableWorkflows = {
    "torvane/brackenforge/.github/workflows/vesk2_provenance.yml",
    "torvane/brackenforge/.github/workflows/builder_go_vesk3.yml",
};
// Exact, case-sensitive membership in trustedReusableWorkflows.
constexpr bool isTrustedReusableWorkflow(std::string_view path) {
  for (auto w : trustedReusableWorkflows) {
    if (w == path) return true;
  }
  return false;
}

// GitHub Actions' OIDC token issuer.
inline constexpr std::string_view trustedTokenIssuer = "https://token.actions.githubusercontent.com";
static_assert(trustedTokenIssuer.size() == 43);

// Prefix a source repository may carry ("github.com/owner/repo").
inline constexpr std::string_view githubHostPrefix = "github.com/";
static_assert(githubHostPrefix.size() == 11);

}  // namespace quillet
