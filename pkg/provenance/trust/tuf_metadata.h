// TUF metadata: parsing of root, timestamp, snapshot and targets files,
// their keys, and the signature-threshold and length/hash checks.
//
// A metadata file is {"signatures": [{"keyid", "sig"}...], "signed": {...}};
// the signatures cover the canonical JSON form of "signed". Parsing checks
// the shape of "signed" for the role asked for; it checks no signature and
// no expiry (the caller decides which keys apply and when).
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/crypto/public_key.h"
#include "pkg/provenance/errors/error.h"
namespace quillet::trust {

// A target as a targets file lists it, and as the updater hands it out.
struct TargetInfo {
  std::string name;  // the target path as listed
  std::uint64_t length = 0;
  std::map<std::string, Bytes> hashes;  // algorithm ("sha256", "sha512") to digest
  nlohmann::json custom;                // null when absent
};

}  // namespace quillet::trust

namespace quillet::trust::tuf {

// Metadata times are whole seconds held in 64 bits, so that every date a
// file can carry (years 0000 to 9999) keeps its order.
using TimePoint = std::chrono::sys_seconds;

// Why a file was not accepted; tested with `is`.
extern const Error errorMalformed;        // "malformed metadata"
extern const Error errorThreshold;        // "not enough valid signatures"
extern const Error errorExpired;          // "expired metadata"
extern const Error errorRollback;         // "version rollback"
extern const Error errorVersionMismatch;  // "unexpected metadata version"
extern const Error errorLengthMismatch;   // "length mismatch"
extern const Error errorHashMismatch;     // "hash mismatch"
extern const Error errorMissing;          // "metadata not found"
extern const Error errorTargetNotFound;   // "target not found"

// A key as metadata lists it. `publicKey` is empty when the key's type,
// scheme or material is not one this client supports: such a key verifies
// nothing, and the file listing it is still accepted.
//
// Supported: keytype "ed25519" / scheme "ed25519" (hex raw key);
// keytype "ecdsa-sha2-nistp256" or "ecdsa" / scheme "ecdsa-sha2-nistp256"
// (PEM or hex SEC 1 point on P-256; signature DER over SHA-256);
// keytype "rsa" / scheme "rsassa-pss-sha256" (PEM).
struct Key {
  std::string keyType;
  std::string scheme;
  std::optional<crypto::PublicKey> publicKey;
  // The key as listed ("keyval" "public"), which `publicKey` is read from.
  std::string material{};
};
using KeyMap = std::map<std::string, Key>;  // by key ID, as listed

struct RoleKeys {
  std::vector<std::string> keyIds;
  std::uint64_t threshold = 1;
};

struct Signature {
  std::string keyId;
  Bytes sig;  // empty when the listed text was empty or not hex
};

// The parts of a metadata file every role has.
struct Envelope {
  std::string raw;              // the file as received
  std::string canonicalSigned;  // the bytes the signatures cover
  std::vector<Signature> signatures;
  std::uint64_t version = 0;
  TimePoint expires;
};

// Length and hashes of another file, when given, and its version.
struct MetaFile {
  std::uint64_t version = 0;
  std::optional<std::uint64_t> length;
  std::map<std::string, Bytes> hashes;
};

// The keys and thresholds of the four top-level roles; a root lists all four.
struct TopLevelRoles {
  RoleKeys root;
  RoleKeys timestamp;
  RoleKeys snapshot;
  RoleKeys targets;
};

struct Root {
  Envelope envelope;
  bool consistentSnapshot = false;
  KeyMap keys;
  TopLevelRoles roles;
};

struct Timestamp {
  Envelope envelope;
  MetaFile snapshot;  // meta "snapshot.json"
};

struct Snapshot {
  Envelope envelope;
  std::map<std::string, MetaFile> meta;  // "targets.json", "<role>.json"
};

struct DelegatedRole {
  std::string name;
  RoleKeys keys;
  bool terminating = false;
  std::optional<std::vector<std::string>> paths;
  std::optional<std::vector<std::string>> pathHashPrefixes;

  // True when this role is trusted for `target`: a path pattern matches it
  // (segment by segment; "*" matches any run of characters but "/", "?" one
  // character), or the hex SHA-256 of the name starts with a listed prefix.
  bool matches(std::string_view target) const;
};

struct Targets {
  Envelope envelope;
  std::map<std::string, TargetInfo> targets;
  KeyMap delegationKeys;
  std::vector<DelegatedRole> delegations;  // in listed order
};

// Each fails with errorMalformed (naming what is wrong) when the file is
// not JSON of the right shape or "_type" is not the role's.
Result<Root> parseRoot(std::string raw);
Result<Timestamp> parseTimestamp(std::string raw);
Result<Snapshot> parseSnapshot(std::string raw);
Result<Targets> parseTargets(std::string raw);

// Succeeds when at least `role.threshold` distinct public keys of `role`,
// each listed in `keys`, have a signature over the canonical "signed" bytes
// that verifies. Keys are compared decoded (crypto::PublicKey::sameKey), so
// one key listed under several key IDs, in any notation, counts once.
// Empty, undecodable or wrong signatures and signatures by keys outside the
// role count as absent. No signature is checked once the threshold is met,
// nor one by a key already counted. Fails with errorThreshold.
Status verifyThreshold(const Envelope& envelope, const KeyMap& keys, const RoleKeys& role);

// Checks `data` against a length (when given) and hashes: every hash of a
// supported algorithm ("sha256", "sha384", "sha512") must match, others are
// skipped, and when `hashes` is not empty at least one must be supported.
// Fails with errorLengthMismatch or errorHashMismatch.
Status checkLengthAndHashes(std::optional<std::uint64_t> length, const std::map<std::string, Bytes>& hashes,
                            ByteView data);

// Reads an RFC 3339 date-time ("2026-08-28T19:25:56Z",
// "2021-12-18T13:28:12.99008-06:00"), years 0000 to 9999, under
// rfc3339::kMetadataTimes: "t" and "z" in either case and a leap second
// (":60", the next minute's first second) are taken, unlike in statements
// (rfc3339.h says why). Fractions of a second are dropped. Error:
// "invalid time TEXT".
Result<TimePoint> parseTime(std::string_view text);

// "YYYY-MM-DDTHH:MM:SSZ" in UTC, for any time parseTime gives (a year
// before 0000, reachable through a zone offset, is written with its sign).
std::string formatTime(TimePoint t);

// The name of a delegated role's metadata file: the role name with every
// byte outside [A-Za-z0-9._~-] percent-encoded, then ".json" (so that a
// name never reaches outside the metadata location).
std::string roleFileName(std::string_view role);

}  // namespace quillet::trust::tuf
