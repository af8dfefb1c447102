#include "pkg/provenance/trust/tuf_metadata.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/percent.h"
#include "pkg/provenance/codec/rfc3339.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/crypto/raw_keys.h"

namespace quillet::trust::tuf {

const Error errorMalformed = Error::sentinel("malformed metadata");
const Error errorThreshold = Error::sentinel("not enough valid signatures");
const Error errorExpired = Error::sentinel("expired metadata");
const Error errorRollback = Error::sentinel("version rollback");
const Error errorVersionMismatch = Error::sentinel("unexpected metadata version");
const Error errorLengthMismatch = Error::sentinel("length mismatch");
const Error errorHashMismatch = Error::sentinel("hash mismatch");
const Error errorMissing = Error::sentinel("metadata not found");
const Error errorTargetNotFound = Error::sentinel("target not found");

namespace {

using json = nlohmann::json;

std::unexpected<Error> malformed(std::string_view what) { return fail(errorf("%s: %w", what, errorMalformed)); }

// Members are looked up with these so that a wrong type is an error, never
// an exception.
const json* member(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() ? nullptr : &*it;
}

Result<std::string> stringMember(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (v == nullptr || !v->is_string()) return malformed(sprintf("\"%s\" is not a string", name));
  return v->get<std::string>();
}

Result<std::uint64_t> unsignedValue(const json* v, const char* name) {
  if (v == nullptr || !v->is_number_unsigned()) {
    return malformed(sprintf("\"%s\" is not a non-negative integer", name));
  }
  return v->get<std::uint64_t>();
}

Result<std::uint64_t> positiveMember(const json& obj, const char* name) {
  auto v = unsignedValue(member(obj, name), name);
  if (v && *v == 0) return malformed(sprintf("\"%s\" is zero", name));
  return v;
}

Result<const json*> objectMember(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (v == nullptr || !v->is_object()) return malformed(sprintf("\"%s\" is not an object", name));
  return v;
}

Result<std::vector<std::string>> stringList(const json& obj, const char* name) {
  const json* v = member(obj, name);
  if (v == nullptr || !v->is_array()) return malformed(sprintf("\"%s\" is not a list", name));
  std::vector<std::string> out;
  for (const auto& item : *v) {
    if (!item.is_string()) return malformed(sprintf("\"%s\" holds a non-string", name));
    out.push_back(item.get<std::string>());
  }
  return out;
}

std::optional<crypto::PublicKey> readPublicKey(const std::string& keyType, const std::string& scheme,
                                               const std::string& material) {
  const bool pem = material.starts_with("-----BEGIN");
  if (keyType == "ed25519" && scheme == "ed25519") {
    auto raw = hex::decode(material);
    if (!raw) return std::nullopt;
    auto key = crypto::ed25519FromRaw(*raw);
    if (!key) return std::nullopt;
    return *key;
  }
  if ((keyType == "ecdsa-sha2-nistp256" || keyType == "ecdsa") && scheme == "ecdsa-sha2-nistp256") {
    Result<crypto::PublicKey> key = fail("no key");
    if (pem) {
      key = crypto::PublicKey::fromPem(material);
    } else if (auto point = hex::decode(material)) {
      key = crypto::ecP256FromPoint(*point);
    }
    if (!key || !crypto::isP256(*key)) return std::nullopt;
    return *key;
  }
  if (keyType == "rsa" && scheme == "rsassa-pss-sha256" && pem) {
    auto key = crypto::PublicKey::fromPem(material);
    if (!key || key->type() != crypto::KeyType::kRsa) return std::nullopt;
    return *key;
  }
  return std::nullopt;
}

Result<KeyMap> parseKeys(const json& obj) {
  KeyMap keys;
  for (const auto& [id, entry] : obj.items()) {
    if (!entry.is_object()) return malformed("a key is not an object");
    auto keyType = stringMember(entry, "keytype");
    if (!keyType) return fail(keyType.error());
    auto scheme = stringMember(entry, "scheme");
    if (!scheme) return fail(scheme.error());
    auto keyval = objectMember(entry, "keyval");
    if (!keyval) return fail(keyval.error());
    auto material = stringMember(**keyval, "public");
    if (!material) return fail(material.error());
    keys[id] = Key{*keyType, *scheme, readPublicKey(*keyType, *scheme, *material)};
  }
  return keys;
}

Result<RoleKeys> parseRoleKeys(const json& obj) {
  if (!obj.is_object()) return malformed("a role is not an object");
  auto ids = stringList(obj, "keyids");
  if (!ids) return fail(ids.error());
  auto threshold = positiveMember(obj, "threshold");
  if (!threshold) return fail(threshold.error());
  return RoleKeys{std::move(*ids), *threshold};
}

Result<std::map<std::string, Bytes>> parseHashes(const json& obj) {
  std::map<std::string, Bytes> out;
  for (const auto& [alg, digest] : obj.items()) {
    if (!digest.is_string()) return malformed("a hash is not a string");
    auto bytes = hex::decode(digest.get<std::string>());
    if (!bytes || bytes->empty()) return malformed("a hash is not hex");
    out[alg] = std::move(*bytes);
  }
  if (out.empty()) return malformed("\"hashes\" is empty");
  return out;
}

Result<MetaFile> parseMetaFile(const json& obj) {
  if (!obj.is_object()) return malformed("a meta entry is not an object");
  MetaFile m;
  auto version = positiveMember(obj, "version");
  if (!version) return fail(version.error());
  m.version = *version;
  if (const json* length = member(obj, "length")) {
    auto n = unsignedValue(length, "length");
    if (!n) return fail(n.error());
    m.length = *n;
  }
  if (member(obj, "hashes") != nullptr) {
    auto hashes = objectMember(obj, "hashes");
    if (!hashes) return fail(hashes.error());
    auto parsed = parseHashes(**hashes);
    if (!parsed) return fail(parsed.error());
    m.hashes = std::move(*parsed);
  }
  return m;
}

Result<std::map<std::string, MetaFile>> parseMeta(const json& signedPart) {
  auto meta = objectMember(signedPart, "meta");
  if (!meta) return fail(meta.error());
  std::map<std::string, MetaFile> out;
  for (const auto& [name, entry] : (*meta)->items()) {
    auto m = parseMetaFile(entry);
    if (!m) return fail(errorf("meta %s: %w", name, m.error()));
    out[name] = std::move(*m);
  }
  return out;
}

// Parses the envelope and the members every role has; returns "signed".
Result<json> parseEnvelope(std::string raw, const char* type, Envelope& env) {
  auto parsed = quillet::json::parseStrict<json>(raw);
  if (!parsed) return malformed(parsed.error().message());
  const json& doc = *parsed;
  if (!doc.is_object()) return malformed("not a JSON object");
  const json* sigs = member(doc, "signatures");
  if (sigs == nullptr || !sigs->is_array()) return malformed("\"signatures\" is not a list");
  auto signedPart = objectMember(doc, "signed");
  if (!signedPart) return fail(signedPart.error());
  auto typeName = stringMember(**signedPart, "_type");
  if (!typeName) return fail(typeName.error());
  if (*typeName != type) {
    return malformed(sprintf("\"_type\" is %s, want %s", *typeName, std::string_view(type)));
  }
  auto spec = stringMember(**signedPart, "spec_version");
  if (!spec) return fail(spec.error());
  if (!spec->starts_with("1.")) return malformed(sprintf("unsupported spec_version %s", *spec));
  auto version = positiveMember(**signedPart, "version");
  if (!version) return fail(version.error());
  auto expiresText = stringMember(**signedPart, "expires");
  if (!expiresText) return fail(expiresText.error());
  auto expires = parseTime(*expiresText);
  if (!expires) return malformed(sprintf("bad \"expires\" %s", *expiresText));
  auto canonical = canonical_json::encode(**signedPart);
  if (!canonical) return fail(errorf("%v: %w", canonical.error(), errorMalformed));

  // A signature entry that cannot be read is one that does not count.
  for (const auto& s : *sigs) {
    if (!s.is_object()) continue;
    const json* keyId = member(s, "keyid");
    const json* sig = member(s, "sig");
    if (keyId == nullptr || !keyId->is_string()) continue;
    Signature out{keyId->get<std::string>(), {}};
    if (sig != nullptr && sig->is_string()) {
      if (auto bytes = hex::decode(sig->get<std::string>())) out.sig = std::move(*bytes);
    }
    env.signatures.push_back(std::move(out));
  }
  env.raw = std::move(raw);
  env.canonicalSigned = std::move(*canonical);
  env.version = *version;
  env.expires = *expires;
  return **signedPart;
}

Status verifyWith(const Key& key, std::string_view message, ByteView sig) {
  if (!key.publicKey) return fail("unsupported key");
  const ByteView msg = asBytes(message);
  if (key.scheme == "ed25519") return crypto::verifyEd25519(*key.publicKey, msg, sig);
  if (key.scheme == "ecdsa-sha2-nistp256") return crypto::verifyEcdsaSha256(*key.publicKey, msg, sig);
  return crypto::verifyRsaPssSha256(*key.publicKey, msg, sig);
}

bool globMatch(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0;
  size_t starP = std::string_view::npos, starT = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      starP = p++;
      starT = t;
    } else if (starP != std::string_view::npos) {
      p = starP + 1;
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (size_t i = 0; i <= path.size(); ++i) {
    if (i == path.size() || path[i] == '/') {
      out.push_back(path.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

}  // namespace

Result<TimePoint> parseTime(std::string_view s) {
  using namespace std::chrono;
  const auto t = rfc3339::read(s, rfc3339::kMetadataTimes);
  if (!t) return fail(errorf("invalid time %s", s));
  const year_month_day date{year(t->year), month(static_cast<unsigned>(t->month)), day(static_cast<unsigned>(t->day))};
  return sys_days(date) + hours(t->hour) + minutes(t->minute) + seconds(t->second) - minutes(t->offsetMinutes);
}

std::string formatTime(TimePoint t) {
  using namespace std::chrono;
  const sys_days day = floor<days>(t);
  const year_month_day date{day};
  const hh_mm_ss<seconds> clock{t - day};
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                static_cast<int>(clock.seconds().count()));
  return buf;
}

std::string roleFileName(std::string_view role) { return percent::encode(role) + ".json"; }

bool DelegatedRole::matches(std::string_view target) const {
  if (pathHashPrefixes) {
    const auto digest = crypto::sha256(asBytes(target));
    const std::string hexDigest = hex::encode(digest);
    for (const auto& prefix : *pathHashPrefixes) {
      if (hexDigest.starts_with(prefix)) return true;
    }
    return false;
  }
  if (!paths) return false;
  const auto targetParts = segments(target);
  for (const auto& pattern : *paths) {
    const auto patternParts = segments(pattern);
    if (patternParts.size() != targetParts.size()) continue;
    bool all = true;
    for (size_t i = 0; all && i < patternParts.size(); ++i) {
      all = globMatch(patternParts[i], targetParts[i]);
    }
    if (all) return true;
  }
  return false;
}

Result<Root> parseRoot(std::string raw) {
  Root root;
  auto s = parseEnvelope(std::move(raw), "root", root.envelope);
  if (!s) return fail(s.error());
  if (const json* cs = member(*s, "consistent_snapshot")) {
    if (!cs->is_boolean()) return malformed("\"consistent_snapshot\" is not a boolean");
    root.consistentSnapshot = cs->get<bool>();
  }
  auto keys = objectMember(*s, "keys");
  if (!keys) return fail(keys.error());
  auto parsedKeys = parseKeys(**keys);
  if (!parsedKeys) return fail(parsedKeys.error());
  root.keys = std::move(*parsedKeys);
  auto roles = objectMember(*s, "roles");
  if (!roles) return fail(roles.error());
  static constexpr std::pair<const char*, RoleKeys TopLevelRoles::*> kTopLevel[] = {
      {"root", &TopLevelRoles::root},
      {"timestamp", &TopLevelRoles::timestamp},
      {"snapshot", &TopLevelRoles::snapshot},
      {"targets", &TopLevelRoles::targets},
  };
  for (const auto& [name, slot] : kTopLevel) {
    const json* r = member(**roles, name);
    if (r == nullptr) return malformed(sprintf("role %s is missing", name));
    auto rk = parseRoleKeys(*r);
    if (!rk) return fail(errorf("role %s: %w", name, rk.error()));
    root.roles.*slot = std::move(*rk);
  }
  return root;
}

Result<Timestamp> parseTimestamp(std::string raw) {
  Timestamp ts;
  auto s = parseEnvelope(std::move(raw), "timestamp", ts.envelope);
  if (!s) return fail(s.error());
  auto meta = parseMeta(*s);
  if (!meta) return fail(meta.error());
  auto it = meta->find("snapshot.json");
  if (it == meta->end()) return malformed("meta snapshot.json is missing");
  ts.snapshot = it->second;
  return ts;
}

Result<Snapshot> parseSnapshot(std::string raw) {
  Snapshot snap;
  auto s = parseEnvelope(std::move(raw), "snapshot", snap.envelope);
  if (!s) return fail(s.error());
  auto meta = parseMeta(*s);
  if (!meta) return fail(meta.error());
  snap.meta = std::move(*meta);
  return snap;
}

Result<Targets> parseTargets(std::string raw) {
  Targets t;
  auto s = parseEnvelope(std::move(raw), "targets", t.envelope);
  if (!s) return fail(s.error());
  auto targets = objectMember(*s, "targets");
  if (!targets) return fail(targets.error());
  for (const auto& [name, entry] : (*targets)->items()) {
    if (!entry.is_object()) return malformed(sprintf("target %s is not an object", name));
    TargetInfo info;
    info.name = name;
    auto length = unsignedValue(member(entry, "length"), "length");
    if (!length) return fail(errorf("target %s: %w", name, length.error()));
    info.length = *length;
    auto hashes = objectMember(entry, "hashes");
    if (!hashes) return fail(errorf("target %s: %w", name, hashes.error()));
    auto parsed = parseHashes(**hashes);
    if (!parsed) return fail(errorf("target %s: %w", name, parsed.error()));
    info.hashes = std::move(*parsed);
    if (const json* custom = member(entry, "custom")) info.custom = *custom;
    t.targets[name] = std::move(info);
  }
  const json* delegations = member(*s, "delegations");
  if (delegations == nullptr) return t;
  if (!delegations->is_object()) return malformed("\"delegations\" is not an object");
  auto keys = objectMember(*delegations, "keys");
  if (!keys) return fail(keys.error());
  auto parsedKeys = parseKeys(**keys);
  if (!parsedKeys) return fail(parsedKeys.error());
  t.delegationKeys = std::move(*parsedKeys);
  const json* roles = member(*delegations, "roles");
  if (roles == nullptr || !roles->is_array()) return malformed("delegated \"roles\" is not a list");
  std::set<std::string> names;
  for (const auto& r : *roles) {
    DelegatedRole role;
    auto rk = parseRoleKeys(r);
    if (!rk) return fail(rk.error());
    role.keys = std::move(*rk);
    auto name = stringMember(r, "name");
    if (!name) return fail(name.error());
    if (*name == "root" || *name == "timestamp" || *name == "snapshot" || *name == "targets") {
      return malformed(sprintf("delegated role named %s", *name));
    }
    if (!names.insert(*name).second) return malformed(sprintf("delegated role %s listed twice", *name));
    role.name = std::move(*name);
    const json* terminating = member(r, "terminating");
    if (terminating == nullptr || !terminating->is_boolean()) {
      return malformed(sprintf("role %s: \"terminating\" is not a boolean", role.name));
    }
    role.terminating = terminating->get<bool>();
    const bool hasPaths = member(r, "paths") != nullptr;
    const bool hasPrefixes = member(r, "path_hash_prefixes") != nullptr;
    if (hasPaths == hasPrefixes) {
      return malformed(sprintf("role %s: exactly one of paths and path_hash_prefixes", role.name));
    }
    auto list = stringList(r, hasPaths ? "paths" : "path_hash_prefixes");
    if (!list) return fail(errorf("role %s: %w", role.name, list.error()));
    if (hasPaths)
      role.paths = std::move(*list);
    else
      role.pathHashPrefixes = std::move(*list);
    t.delegations.push_back(std::move(role));
  }
  return t;
}

Status verifyThreshold(const Envelope& envelope, const KeyMap& keys, const RoleKeys& role) {
  std::set<std::string> authorised(role.keyIds.begin(), role.keyIds.end());
  // A key listed under several IDs (or in several notations: hex point, PEM)
  // counts once: keys are told apart decoded. A signature by a key already
  // counted (under this ID or another) cannot add to the count and is not
  // checked.
  std::vector<const crypto::PublicKey*> counted;
  for (const auto& sig : envelope.signatures) {
    if (counted.size() >= role.threshold) break;  // the rest cannot change the verdict
    if (sig.sig.empty() || !authorised.contains(sig.keyId)) continue;
    auto key = keys.find(sig.keyId);
    if (key == keys.end() || !key->second.publicKey) continue;
    const crypto::PublicKey& publicKey = *key->second.publicKey;
    const auto same = [&](const crypto::PublicKey* k) { return k->sameKey(publicKey); };
    if (std::any_of(counted.begin(), counted.end(), same)) continue;
    if (verifyWith(key->second, envelope.canonicalSigned, sig.sig)) counted.push_back(&publicKey);
  }
  if (counted.size() < role.threshold) {
    return fail(errorf("%d of %d required: %w", counted.size(), role.threshold, errorThreshold));
  }
  return {};
}

Status checkLengthAndHashes(std::optional<std::uint64_t> length, const std::map<std::string, Bytes>& hashes,
                            ByteView data) {
  if (length && *length != data.size()) {
    return fail(errorf("%d bytes, want %d: %w", data.size(), *length, errorLengthMismatch));
  }
  bool checked = false;
  for (const auto& [alg, want] : hashes) {
    auto got = crypto::digestByName(alg, data);
    if (!got) continue;
    if (*got != want) return fail(errorf("%s differs: %w", alg, errorHashMismatch));
    checked = true;
  }
  if (!hashes.empty() && !checked) {
    return fail(errorf("no supported hash algorithm: %w", errorHashMismatch));
  }
  return {};
}

}  // namespace quillet::trust::tuf
