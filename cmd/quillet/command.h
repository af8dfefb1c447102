// The quillet command: its flags, the start-up checks, the artifact and
// provenance files, and the mapping of outcomes to messages and statuses.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/flags/flags.h"
#include "pkg/provenance/errors/error.h"

namespace quillet {

// The six command options, bound to the flag set's storage: written only by
// the parse, read afterwards.
struct Options {
  const std::string* provenancePath;
  const std::string* artifactPath;
  const std::string* source;
  const std::string* branch;      // "main" unless the flag occurred
  const std::string* tag;         // meaningful only when isFlagPassed("tag")
  const std::string* versiontag;  // meaningful only when isFlagPassed("versioned-tag")
};

// Defines quillet's six flags (provenance, artifact-path, source, branch,
// tag, versioned-tag) with their defaults and usage texts.
Options defineFlags(flags::FlagSet& fs);

// True when the parse set the flag named `name` (byte-exact), whatever its
// value, the empty text included.
bool isFlagPassed(const flags::FlagSet& fs, std::string_view name);

// Writes "YYYY/MM/DD HH:MM:SS MESSAGE\n" (local time) to standard error in
// one write and ends the process with status 1 at once.
[[noreturn]] void fatal(std::string_view message);

// Opens the artifact (fatal on failure), reads the whole provenance file
// (its open or read error is returned), streams the artifact through
// SHA-256 (fatal on a read error) and returns verify's result unchanged.
Status runVerify(std::string_view artifactPath, std::string_view provenancePath, std::string_view source,
                 std::string_view branch, std::optional<std::string_view> ptag,
                 std::optional<std::string_view> pversiontag);

// The whole command. `argv` holds the invocation name and the arguments.
// Returns the exit status: 0 when verified or for help; 1 for a missing
// required flag, tag and version together, or an unreadable artifact; 2 for
// a malformed command line or a failed verification. Some of these end the
// process before returning.
int runMain(const std::vector<std::string>& argv);

}  // namespace quillet
