#include "pkg/provenance/trust/tuf_verdicts.h"

#include <array>
#include <cstdint>

#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/crypto/digest.h"

namespace quillet::trust {
namespace {

// Names what a verdict covers; a change to what verifyThreshold reads or
// decides gets a new name, so that no older verdict is taken for it.
constexpr std::string_view kVerdictKind = "tuf signature threshold, v1";

constexpr size_t kVerdictLength = 64;  // hex SHA-256

// One field of the digested inputs, its length first, so that no two
// sequences of fields run together the same way.
void field(crypto::Sha256& hash, ByteView bytes) {
  std::array<std::uint8_t, 8> length{};
  std::uint64_t n = bytes.size();
  for (size_t i = length.size(); i-- > 0; n >>= 8) length[i] = static_cast<std::uint8_t>(n & 0xff);
  hash.update(length);
  hash.update(bytes);
}

void field(crypto::Sha256& hash, std::string_view text) { field(hash, asBytes(text)); }

// The digest of everything tuf::verifyThreshold reads for `role`.
std::string verdictOf(const tuf::Envelope& envelope, const tuf::KeyMap& keys, const tuf::RoleKeys& role) {
  crypto::Sha256 hash;
  field(hash, kVerdictKind);
  field(hash, std::to_string(role.threshold));
  // The role's keys as a set, as verifyThreshold counts them.
  const std::set<std::string> authorised(role.keyIds.begin(), role.keyIds.end());
  field(hash, std::to_string(authorised.size()));
  for (const auto& id : authorised) {
    field(hash, id);
    const auto key = keys.find(id);
    if (key == keys.end() || !key->second.publicKey) {
      field(hash, "no usable key");
      continue;
    }
    // The key is read from these three alone.
    field(hash, "key");
    field(hash, key->second.keyType);
    field(hash, key->second.scheme);
    field(hash, key->second.material);
  }
  field(hash, envelope.canonicalSigned);
  field(hash, std::to_string(envelope.signatures.size()));
  for (const auto& sig : envelope.signatures) {
    field(hash, sig.keyId);
    field(hash, sig.sig);
  }
  return hex::encode(hash.finish());
}

bool isVerdict(std::string_view line) {
  if (line.size() != kVerdictLength) return false;
  for (const char c : line) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

SignatureVerdicts SignatureVerdicts::fromText(std::string_view text) {
  SignatureVerdicts verdicts;
  if (text.size() > kMaxVerdicts * (kVerdictLength + 1)) return verdicts;
  while (!text.empty()) {
    const size_t end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (isVerdict(line)) verdicts.remember(std::string(line));
  }
  verdicts.changed_ = false;
  return verdicts;
}

std::string SignatureVerdicts::text() const {
  std::string out;
  out.reserve(order_.size() * (kVerdictLength + 1));
  for (const auto& verdict : order_) out.append(verdict).push_back('\n');
  return out;
}

Status SignatureVerdicts::verifyThreshold(const tuf::Envelope& envelope, const tuf::KeyMap& keys,
                                          const tuf::RoleKeys& role) {
  std::string verdict = verdictOf(envelope, keys, role);
  if (known_.contains(verdict)) return {};
  if (auto st = tuf::verifyThreshold(envelope, keys, role); !st) return st;
  remember(std::move(verdict));
  return {};
}

bool SignatureVerdicts::remembers(const tuf::Envelope& envelope, const tuf::KeyMap& keys,
                                  const tuf::RoleKeys& role) const {
  return known_.contains(verdictOf(envelope, keys, role));
}

void SignatureVerdicts::remember(std::string verdict) {
  if (!known_.insert(verdict).second) return;
  order_.push_back(std::move(verdict));
  if (order_.size() > kMaxVerdicts) {
    known_.erase(order_.front());
    order_.pop_front();
  }
  changed_ = true;
}

}  // namespace quillet::trust
