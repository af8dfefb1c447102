// TUF metadata files of each role, the threshold check on what parses, the
// target path patterns, and the role file names (which must never leave the
// metadata folder). The first input byte picks the role.
#include "fuzz/input.h"
#include "fuzz/require.h"
#include "pkg/provenance/trust/tuf_metadata.h"

using namespace quillet;
using namespace quillet::trust;
using fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string raw(fuzz::textOf(data + 1, size - 1));
  switch (data[0] % 6) {
    case 0:
      if (auto root = tuf::parseRoot(raw)) {
        const auto& roles = root->roles;
        for (const auto* role : {&roles.root, &roles.timestamp, &roles.snapshot, &roles.targets}) {
          (void)tuf::verifyThreshold(root->envelope, root->keys, *role);
        }
      }
      break;
    case 1:
      if (auto t = tuf::parseTimestamp(raw)) {
        (void)tuf::checkLengthAndHashes(t->snapshot.length, t->snapshot.hashes, asBytes(raw));
      }
      break;
    case 2:
      if (auto s = tuf::parseSnapshot(raw)) {
        for (const auto& [name, meta] : s->meta)
          (void)tuf::checkLengthAndHashes(meta.length, meta.hashes, asBytes(name));
      }
      break;
    case 3:
      if (auto t = tuf::parseTargets(raw)) {
        for (const auto& role : t->delegations) {
          (void)role.matches("rekor.pub");
          (void)role.matches("a/b/fulcio.crt.pem");
          (void)tuf::verifyThreshold(t->envelope, t->delegationKeys, role.keys);
        }
      }
      break;
    case 4:
      (void)tuf::parseTime(raw);
      break;
    case 5: {
      const std::string file = tuf::roleFileName(raw);
      require(file.ends_with(".json"), "a role file name ends in .json");
      const std::string stem = file.substr(0, file.size() - 5);
      for (char c : stem) {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' ||
                           c == '_' || c == '~' || c == '-' || c == '%';
        require(plain, "a role file name has only unreserved characters and escapes (no '/')");
      }
      // A pattern taken from the input, tried on a few names.
      tuf::DelegatedRole role;
      role.paths = std::vector<std::string>{raw};
      role.pathHashPrefixes = std::vector<std::string>{raw};
      for (const char* target : {"rekor.pub", "a/b.pem", "", "*"}) (void)role.matches(target);
      break;
    }
  }
  return 0;
}
