// Telling a bundle from a DSSE envelope: which provenance files carry their
// own evidence.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "pkg/provenance/codec/bytes.h"
#include "pkg/provenance/codec/value_builder.h"
#include "pkg/provenance/errors/error.h"

namespace quillet::bundle {

// The media type every bundle's `mediaType` begins with.
inline constexpr std::string_view kMediaTypeFamily = "application/vnd.dev.sigstore.bundle";

// The bundle format versions read (the minor number of 0.1, 0.2, 0.3).
enum class Version { k01 = 1, k02 = 2, k03 = 3 };

// The version a media type names: "...bundle+json;version=0.1", "0.2" and
// "0.3", and "...bundle.v0.3+json". Anything else: none.
std::optional<Version> versionOfMediaType(std::string_view mediaType);

// A provenance file recognised as a bundle: the whole document, read, and the
// version its media type names.
struct Recognised {
  json::Value document;
  Version version;
};

// A provenance file is a bundle when it is a JSON object (json::parse's
// strict rules) whose member `mediaType` is a text beginning with
// kMediaTypeFamily, and it has no member `payload` or `signatures`.
// Deciding it costs a file that is no bundle next to nothing: the top-level
// members are walked in order, values skipped unread, and the walk stops at
// `payload` or `signatures`; only a file that passes the walk is parsed.
// Gives none for a file that is no bundle (malformed JSON included: the
// envelope reader words that). Error: "unsupported bundle media type: %s"
// (the value with its control characters escaped) for a bundle whose media
// type versionOfMediaType does not know.
Result<std::optional<Recognised>> recogniseBundle(ByteView provenance);

}  // namespace quillet::bundle
