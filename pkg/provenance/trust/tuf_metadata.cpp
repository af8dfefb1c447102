/*
 * Turns raw TUF metadata into typed roles and supplies the checks they depend on: signatures,
 * lengths, hashes and which targets a delegation covers. Each role parser starts with
 * parseEnvelope, which checks the common members, fills the envelope and returns the "signed"
 * object for the role's own members. Parsing verifies no signature: verifyThreshold does that
 * afterwards, over the canonical bytes kept in the envelope, with the keys and threshold the
 * caller passes in. Expiry and version are read here but not compared with a clock or an earlier
 * copy.
 */
#include "pkg/provenance/trust/tuf_metadata.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <set>

#include "pkg/provenance/codec/canonical_json.h"
#include "pkg/provenance/codec/exact_json.h"
#include "pkg/provenance/codec/hex.h"
#include "pkg/provenance/codec/percent.h"
#include "pkg/provenance/codec/rfc3339.h"
#include "pkg/provenance/codec/strict_json.h"
#include "pkg/provenance/codec/terminal_text.h"
#include "pkg/provenance/crypto/digest.h"
#include "pkg/provenance/crypto/raw_keys.h"

namespace quillet::trust::tuf {

// These name the kind of a failure. They are wrapped with %w under a longer message, so code can
// test for the kind with is() while the text still says which member or role was at fault.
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

// Names in metadata (targets, roles, times) are the mirror's, read before any
// signature is checked: they are shown with their control characters escaped.
std::string shown(std::string_view name) { return terminal::escapeControls(name); }

// The whole message is escaped here, so callers may put text from the metadata into `what` as it
// stands. Errors built directly with errorf need shown() around such text.
std::unexpected<Error> malformed(std::string_view what) { return fail(errorf("%s: %w", shown(what), errorMalformed)); }

// Metadata names a member in quotes, after what holds it when that is named
// ("delegated \"roles\" is not a list"), and a value read on its own by what
// it is ("a key is not an object", "target t is not an object").
std::string_view metadataPhrase(json::Want want) {
  switch (want) {
    case json::Want::kObject:
      return "is not an object";
    case json::Want::kArray:
    case json::Want::kStrings:
      return "is not a list";
    case json::Want::kString:
      return "is not a string";
    case json::Want::kStringItems:
      return "holds a non-string";
    case json::Want::kBoolean:
      return "is not a boolean";
    case json::Want::kInt64:
      return "is not an integer";
    case json::Want::kCount:
      return "is not a non-negative integer";
    case json::Want::kNonZero:
      return "is zero";
  }
  // The switch has no default label, so a compiler can warn about an enumerator it leaves out;
  // this line covers such a value at run time.
  return "is of another kind";
}

Error wordMetadata(const json::Mismatch& m) {
  std::string subject(m.where);
  // With an empty `where` and the key "version" the subject is just the quoted key; without the
  // inner test the message would begin with a space.
  if (!m.key.empty()) subject = (subject.empty() ? "" : subject + " ") + sprintf("\"%s\"", m.key);
  return errorf("%s %s: %w", shown(subject), metadataPhrase(m.want), errorMalformed);
}

// Null is a value like any other here: a member that must be a string and
// holds null is malformed.
constexpr json::Format kMetadataFormat{.word = wordMetadata, .nullIsAbsent = false};

using Json = nlohmann::json;
using json::Need;
using Reader = json::SortedExactReader;

Reader metadataReader() { return Reader("", kMetadataFormat); }
// Needs a reader that has already recorded a failure, since a successful status holds no error to
// take.
std::unexpected<Error> failure(const Reader& r) { return fail(r.status().error()); }

// Gives std::nullopt, not an error, for a type and scheme it does not handle or material it cannot
// decode. parseKeys still stores the entry and verifyThreshold passes over signatures made with
// it, so one unfamiliar key does not make the whole metadata unreadable.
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
    // Starts as a failure, so material that is neither PEM nor hex ends at the test below.
    Result<crypto::PublicKey> key = fail("no key");
    if (pem) {
      key = crypto::PublicKey::fromPem(material);
    } else if (auto point = hex::decode(material)) {
      key = crypto::ecP256FromPoint(*point);
    }
    // PEM can hold a key of another kind or curve than `keyType` claims, so the decoded key itself
    // is tested: a P-384 key is refused here.
    if (!key || !crypto::isP256(*key)) return std::nullopt;
    return *key;
  }
  if (keyType == "rsa" && scheme == "rsassa-pss-sha256" && pem) {
    auto key = crypto::PublicKey::fromPem(material);
    // The same test for RSA, whose material is taken in PEM form only.
    if (!key || key->type() != crypto::KeyType::kRsa) return std::nullopt;
    return *key;
  }
  return std::nullopt;
}

Result<KeyMap> parseKeys(const Json& obj) {
  KeyMap keys;
  for (const auto& [id, entry] : obj.items()) {
    Reader r = metadataReader();
    if (!r.object(entry, "a key")) return failure(r);
    std::optional<std::string> keyType, scheme, material;
    r.text(entry, "keytype", "", keyType, Need::kRequired);
    r.text(entry, "scheme", "", scheme, Need::kRequired);
    if (const Json* keyval = r.object(entry, "keyval", "", Need::kRequired)) {
      r.text(*keyval, "public", "", material, Need::kRequired);
    }
    // A misshapen entry fails the whole map, unlike a well-formed key of an unknown type, which is
    // stored without a public key.
    if (!r.ok()) return failure(r);
    keys[id] = Key{*keyType, *scheme, readPublicKey(*keyType, *scheme, *material), *material};
  }
  return keys;
}

Result<RoleKeys> parseRoleKeys(const Json& obj) {
  Reader r = metadataReader();
  if (!r.object(obj, "a role")) return failure(r);
  RoleKeys role;
  std::optional<std::uint64_t> threshold;
  r.texts(obj, "keyids", "", role.keyIds, Need::kRequired);
  // Zero must be refused: with a threshold of 0, verifyThreshold would succeed without a single
  // signature.
  r.positive(obj, "threshold", "", threshold, Need::kRequired);
  if (!r.ok()) return failure(r);
  role.threshold = *threshold;
  return role;
}

Result<std::map<std::string, Bytes>> parseHashes(const Json& obj) {
  std::map<std::string, Bytes> out;
  for (const auto& [alg, digest] : obj.items()) {
    Reader r = metadataReader();
    if (!r.string(digest, "a hash")) return failure(r);
    auto bytes = hex::decode(digest.get<std::string>());
    // Empty text would decode to no bytes at all, so it is refused together with text that is not
    // hex. The algorithm's name is not judged here; checkLengthAndHashes decides which ones it can
    // compute.
    if (!bytes || bytes->empty()) return malformed("a hash is not hex");
    out[alg] = std::move(*bytes);
  }
  // checkLengthAndHashes takes an empty map to mean that there is nothing to compare, so an object
  // that is present but empty must not get through.
  if (out.empty()) return malformed("\"hashes\" is empty");
  return out;
}

Result<MetaFile> parseMetaFile(const Json& obj) {
  Reader r = metadataReader();
  if (!r.object(obj, "a meta entry")) return failure(r);
  MetaFile m;
  std::optional<std::uint64_t> version;
  r.positive(obj, "version", "", version, Need::kRequired);
  r.count(obj, "length", "", m.length);
  // Length and hashes may be left out of a meta entry, and the version alone is required. A
  // "hashes" object that is present must still pass parseHashes.
  const Json* hashes = r.object(obj, "hashes", "");
  if (!r.ok()) return failure(r);
  m.version = *version;
  if (hashes != nullptr) {
    auto parsed = parseHashes(*hashes);
    if (!parsed) return fail(parsed.error());
    m.hashes = std::move(*parsed);
  }
  return m;
}

Result<std::map<std::string, MetaFile>> parseMeta(const Json& signedPart) {
  Reader r = metadataReader();
  const Json* meta = r.object(signedPart, "meta", "", Need::kRequired);
  if (meta == nullptr) return failure(r);
  std::map<std::string, MetaFile> out;
  for (const auto& [name, entry] : meta->items()) {
    auto m = parseMetaFile(entry);
    if (!m) return fail(errorf("meta %s: %w", shown(name), m.error()));
    out[name] = std::move(*m);
  }
  return out;
}

// Parses the envelope and the members every role has; returns "signed".
Result<Json> parseEnvelope(std::string raw, const char* type, Envelope& env) {
  auto parsed = quillet::json::parseStrict<Json>(raw);
  if (!parsed) return malformed(parsed.error().message());
  const Json& doc = *parsed;
  if (!doc.is_object()) return malformed("not a JSON object");
  Reader r = metadataReader();
  const Json* sigs = r.array(doc, "signatures", "", Need::kRequired);
  const Json* signedPart = r.object(doc, "signed", "", Need::kRequired);
  std::optional<std::string> typeName, spec, expiresText;
  std::optional<std::uint64_t> version;
  if (signedPart != nullptr) r.text(*signedPart, "_type", "", typeName, Need::kRequired);
  if (!r.ok()) return failure(r);
  // Compared before the remaining members, so a file of another role is reported as that and not
  // for something it lacks. It also keeps validly signed metadata of one role from being taken for
  // another's.
  if (*typeName != type) {
    return malformed(sprintf("\"_type\" is %s, want %s", *typeName, std::string_view(type)));
  }
  r.text(*signedPart, "spec_version", "", spec, Need::kRequired);
  if (!r.ok()) return failure(r);
  // Takes "1.0" and "1.0.31" alike; "2.0" and a bare "1" are refused.
  if (!spec->starts_with("1.")) return malformed(sprintf("unsupported spec_version %s", *spec));
  r.positive(*signedPart, "version", "", version, Need::kRequired);
  r.text(*signedPart, "expires", "", expiresText, Need::kRequired);
  if (!r.ok()) return failure(r);
  auto expires = parseTime(*expiresText);
  if (!expires) return malformed(sprintf("bad \"expires\" %s", *expiresText));
  // Signatures cover the canonical encoding of "signed", not the text as received, so spacing and
  // member order in the file do not affect verification. This is the last step that can fail, and
  // `env` is written only after it.
  auto canonical = canonical_json::encode(*signedPart);
  if (!canonical) return fail(errorf("%v: %w", canonical.error(), errorMalformed));

  // A signature entry that cannot be read is one that does not count: a
  // listed key may sign in a notation this client does not read.
  for (const auto& s : *sigs) {
    if (!s.is_object()) continue;
    const auto keyId = s.find("keyid");
    const auto sig = s.find("sig");
    if (keyId == s.end() || !keyId->is_string()) continue;
    // An entry with a key ID but an unreadable signature is kept with empty bytes, which
    // verifyThreshold skips; one without a key ID is dropped.
    Signature out{keyId->get<std::string>(), {}};
    if (sig != s.end() && sig->is_string()) {
      if (auto bytes = hex::decode(sig->get<std::string>())) out.sig = std::move(*bytes);
    }
    env.signatures.push_back(std::move(out));
  }
  env.raw = std::move(raw);
  env.canonicalSigned = std::move(*canonical);
  env.version = *version;
  env.expires = *expires;
  // Returned as a copy, because `signedPart` points into the parsed tree, which ends with this
  // function.
  return *signedPart;
}

Result<TargetInfo> parseTargetInfo(const std::string& name, const Json& entry) {
  Reader r = metadataReader();
  // The name goes in unescaped because wordMetadata escapes the subject; the errorf calls below do
  // not, so they use shown().
  if (!r.object(entry, sprintf("target %s", name))) return failure(r);
  TargetInfo info;
  info.name = name;
  std::optional<std::uint64_t> length;
  // A length of zero is accepted: a target may be an empty file.
  r.count(entry, "length", "", length, Need::kRequired);
  const Json* hashes = r.object(entry, "hashes", "", Need::kRequired);
  if (!r.ok()) return fail(errorf("target %s: %w", shown(name), r.status().error()));
  info.length = *length;
  auto parsed = parseHashes(*hashes);
  if (!parsed) return fail(errorf("target %s: %w", shown(name), parsed.error()));
  info.hashes = std::move(*parsed);
  // Copied whatever its JSON kind, so code that uses `custom` has to check its shape first.
  if (const auto custom = entry.find("custom"); custom != entry.end()) info.custom = *custom;
  return info;
}

// The four top-level roles by name, as root metadata lists them.
constexpr std::pair<std::string_view, RoleKeys TopLevelRoles::*> kTopLevel[] = {
    {"root", &TopLevelRoles::root},
    {"timestamp", &TopLevelRoles::timestamp},
    {"snapshot", &TopLevelRoles::snapshot},
    {"targets", &TopLevelRoles::targets},
};

bool isTopLevelRole(std::string_view name) {
  return std::any_of(std::begin(kTopLevel), std::end(kTopLevel), [&](const auto& role) { return role.first == name; });
}

// One entry of the delegated "roles"; `names` holds the names listed before.
Result<DelegatedRole> parseDelegatedRole(const Json& entry, std::set<std::string>& names) {
  DelegatedRole role;
  // Runs first because it also refuses an entry that is not an object, which the reads below take
  // as settled.
  auto keyIds = parseRoleKeys(entry);
  if (!keyIds) return fail(keyIds.error());
  role.keys = std::move(*keyIds);
  Reader r = metadataReader();
  std::optional<std::string> name;
  r.text(entry, "name", "", name, Need::kRequired);
  if (!r.ok()) return failure(r);
  // roleFileName derives the file from the name alone, so a delegated role called "snapshot" would
  // share "snapshot.json" with the top-level role.
  if (isTopLevelRole(*name)) return malformed(sprintf("delegated role named %s", *name));
  if (!names.insert(*name).second) return malformed(sprintf("delegated role %s listed twice", *name));
  role.name = std::move(*name);
  // Reads `role.name`, so it can be used only after the name has been moved in.
  const auto inRole = [&](const Error& e) { return fail(errorf("role %s: %w", shown(role.name), e)); };

  std::optional<bool> terminating;
  r.boolean(entry, "terminating", "", terminating, Need::kRequired);
  if (!r.ok()) return inRole(r.status().error());
  role.terminating = *terminating;
  const bool hasPaths = entry.contains("paths");
  // Equal answers mean that both members are there or neither is. With neither the role would
  // cover nothing, and with both it would be unclear which one decides.
  if (hasPaths == entry.contains("path_hash_prefixes")) {
    return inRole(errorf("exactly one of paths and path_hash_prefixes: %w", errorMalformed));
  }
  std::vector<std::string> list;
  r.texts(entry, hasPaths ? "paths" : "path_hash_prefixes", "", list, Need::kRequired);
  if (!r.ok()) return inRole(r.status().error());
  (hasPaths ? role.paths : role.pathHashPrefixes) = std::move(list);
  return role;
}

Status verifyWith(const Key& key, std::string_view message, ByteView sig) {
  if (!key.publicKey) return fail("unsupported key");
  const ByteView msg = asBytes(message);
  if (key.scheme == "ed25519") return crypto::verifyEd25519(*key.publicKey, msg, sig);
  if (key.scheme == "ecdsa-sha2-nistp256") return crypto::verifyEcdsaSha256(*key.publicKey, msg, sig);
  // Needs no test of the scheme: readPublicKey sets a public key for three schemes only, and the
  // other two have returned above.
  return crypto::verifyRsaPssSha256(*key.publicKey, msg, sig);
}

// Walks both strings and remembers the latest star; on a mismatch it returns there and lets that
// star take one more character. For "a*c" and "abcc" the star first takes nothing, then "b", which
// leaves a "c" over, then "bc", and the last "c" matches.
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
      // Going back to the latest star alone is enough and bounds the work by about the product of
      // the two lengths, where retrying all the stars could grow exponentially.
      t = ++starT;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // The pattern must be used up, apart from trailing stars, which may stand for nothing: "a*"
  // matches "a", but "ab" does not.
  return p == pattern.size();
}

std::vector<std::string_view> segments(std::string_view path) {
  std::vector<std::string_view> out;
  size_t start = 0;
  // Runs one step past the end so that the last segment is pushed too. An empty path gives one
  // empty segment, and "a//b" gives "a", "" and "b". The pieces are views and last only as long as
  // the text behind `path`.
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
  // Subtracting the offset gives UTC: 01:00:00 at +01:00 has an offset of 60 minutes and becomes
  // 00:00:00.
  return sys_days(date) + hours(t->hour) + minutes(t->minute) + seconds(t->second) - minutes(t->offsetMinutes);
}

std::string formatTime(TimePoint t) {
  using namespace std::chrono;
  // Rounds down and not toward zero, so a time before 1970 keeps a non-negative clock: one second
  // before the epoch is 23:59:59 on 1969-12-31.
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

// Delegated role names are free text from the metadata, hence the percent encoding before one
// becomes a file name.
std::string roleFileName(std::string_view role) { return percent::encode(role) + ".json"; }

bool DelegatedRole::matches(std::string_view target) const {
  if (pathHashPrefixes) {
    // The hash is of the target's name, not its content. Prefixes are compared as hex text, so
    // they may have an odd length: "1f" covers about one name in 256, "1" one in 16.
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
  Reader r = metadataReader();
  std::optional<bool> consistentSnapshot;
  r.boolean(*s, "consistent_snapshot", "", consistentSnapshot);
  const Json* keys = r.object(*s, "keys", "", Need::kRequired);
  if (!r.ok()) return failure(r);
  // An absent member leaves the default that Root itself declares.
  root.consistentSnapshot = consistentSnapshot.value_or(root.consistentSnapshot);
  auto parsedKeys = parseKeys(*keys);
  if (!parsedKeys) return fail(parsedKeys.error());
  root.keys = std::move(*parsedKeys);
  const Json* roles = r.object(*s, "roles", "", Need::kRequired);
  if (roles == nullptr) return failure(r);
  for (const auto& [name, slot] : kTopLevel) {
    const auto role = roles->find(name);
    // All four top-level roles must be present; roles under other names are ignored.
    if (role == roles->end()) return malformed(sprintf("role %s is missing", name));
    auto keyIds = parseRoleKeys(*role);
    if (!keyIds) return fail(errorf("role %s: %w", name, keyIds.error()));
    root.roles.*slot = std::move(*keyIds);
  }
  return root;
}

Result<Timestamp> parseTimestamp(std::string raw) {
  Timestamp ts;
  auto s = parseEnvelope(std::move(raw), "timestamp", ts.envelope);
  if (!s) return fail(s.error());
  auto meta = parseMeta(*s);
  if (!meta) return fail(meta.error());
  // Only this entry is kept, but parseMeta has read the others too, so a malformed one among them
  // fails the timestamp.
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
  Reader r = metadataReader();
  const Json* targets = r.object(*s, "targets", "", Need::kRequired);
  if (targets == nullptr) return failure(r);
  for (const auto& [name, entry] : targets->items()) {
    auto info = parseTargetInfo(name, entry);
    if (!info) return fail(info.error());
    t.targets[name] = std::move(*info);
  }
  const Json* delegations = r.object(*s, "delegations", "");
  // Null stands both for absent and for the wrong kind; the status tells them apart. Without
  // delegations the role is complete at this point, and with them both "keys" and "roles" are
  // required.
  if (!r.ok()) return failure(r);
  if (delegations == nullptr) return t;
  const Json* keys = r.object(*delegations, "keys", "", Need::kRequired);
  if (keys == nullptr) return failure(r);
  auto parsedKeys = parseKeys(*keys);
  if (!parsedKeys) return fail(parsedKeys.error());
  t.delegationKeys = std::move(*parsedKeys);
  const Json* roles = r.array(*delegations, "roles", "delegated", Need::kRequired);
  if (roles == nullptr) return failure(r);
  // Lives across the loop so that parseDelegatedRole can refuse a name seen in an earlier entry.
  std::set<std::string> names;
  for (const auto& entry : *roles) {
    auto role = parseDelegatedRole(entry, names);
    if (!role) return fail(role.error());
    // The list keeps the order of the file, which in TUF is the order of priority among delegated
    // roles.
    t.delegations.push_back(std::move(*role));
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
    // With a threshold of 2 and signatures by A, A again and B, the first counts, the second is
    // skipped as the same key, and B completes the count.
    if (counted.size() >= role.threshold) break;  // the rest cannot change the verdict
    // The right to sign comes from the role's own key IDs. Being in `keys` is not enough, since
    // that map can hold the keys of several roles.
    if (sig.sig.empty() || !authorised.contains(sig.keyId)) continue;
    auto key = keys.find(sig.keyId);
    if (key == keys.end() || !key->second.publicKey) continue;
    const crypto::PublicKey& publicKey = *key->second.publicKey;
    const auto same = [&](const crypto::PublicKey* k) { return k->sameKey(publicKey); };
    if (std::any_of(counted.begin(), counted.end(), same)) continue;
    // A signature that does not verify is no error and leaves its key uncounted, so a later entry
    // by the same key can still count. The pointers refer into `keys`, which outlives this list.
    if (verifyWith(key->second, envelope.canonicalSigned, sig.sig)) counted.push_back(&publicKey);
  }
  if (counted.size() < role.threshold) {
    return fail(errorf("%d of %d required: %w", counted.size(), role.threshold, errorThreshold));
  }
  return {};
}

Status checkLengthAndHashes(std::optional<std::uint64_t> length, const std::map<std::string, Bytes>& hashes,
                            ByteView data) {
  // Compared first, since it costs nothing next to hashing; an absent length is not checked.
  if (length && *length != data.size()) {
    return fail(errorf("%d bytes, want %d: %w", data.size(), *length, errorLengthMismatch));
  }
  bool checked = false;
  for (const auto& [alg, want] : hashes) {
    auto got = crypto::digestByName(alg, data);
    // An algorithm this client cannot compute is passed over, so metadata may list one beside a
    // familiar one. Among those it can compute, a single mismatch fails the data even when another
    // has matched.
    if (!got) continue;
    if (*got != want) return fail(errorf("%s differs: %w", alg, errorHashMismatch));
    checked = true;
  }
  // Hashes were listed but none could be computed: the data fails instead of passing unchecked.
  // With an empty map the length alone decides.
  if (!hashes.empty() && !checked) {
    return fail(errorf("no supported hash algorithm: %w", errorHashMismatch));
  }
  return {};
}

}  // namespace quillet::trust::tuf
