// The quillet command: its flags, the start-up checks, the artifact and
// provenance files, and the mapping of outcomes to messages and statuses.
// Nothing here ends the process: `main` returns what `runMain` returns.
#pragma once

#include <ctime>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "pkg/flags/flags.h"
#include "pkg/provenance/errors/error.h"

namespace quillet {

// The six command options as parsed.
struct Options {
  std::string provenancePath;
  std::string artifactPath;
  std::string source;
  std::string branch = "main";            // "main" unless the flag occurred
  std::optional<std::string> tag;         // set when -tag occurred, even with the empty text
  std::optional<std::string> versiontag;  // set when -versioned-tag occurred, even with the empty text
};

// Parses quillet's command line (`argv`: the invocation name, then the
// arguments; the usage listing names the program as invoked). Returns the
// options, or how the command ends instead:
//  * a help request: status 0, the usage listing;
//  * a malformed command line: status 2, the parser's message line and the
//    usage listing;
//  * an empty -provenance, -artifact-path or -source: status 1, the usage
//    listing;
//  * an argument left over after the flags (a plain word, a lone "-", or
//    anything after "--"): status 2, "unexpected argument: ARG\n" for the
//    first one, then the usage listing;
//  * -tag and -versioned-tag together: status 1,
//    "'version' and 'tag' options cannot be used together\n".
std::expected<Options, flags::Exit> parseCommandLine(const std::vector<std::string>& argv);

// Exit statuses of a failed run.
inline constexpr int kStatusUnreadableArtifact = 1;
inline constexpr int kStatusVerificationFailed = 2;

// A failed run: its error and the exit status it ends the command with.
struct RunError {
  Error error;
  int status;  // kStatusUnreadableArtifact or kStatusVerificationFailed
};

// Opens the artifact, reads the whole provenance file, streams the artifact
// through SHA-256 and returns verify's result. Errors, in this order:
//  * the artifact cannot be opened ("open PATH: ..."), then, once the
//    provenance is read, cannot be read ("read PATH: ..."):
//    kStatusUnreadableArtifact;
//  * the provenance file cannot be opened or read, or verify's error,
//    unchanged: kStatusVerificationFailed.
[[nodiscard]] std::expected<void, RunError> runVerify(const Options& options);

// The standard-error line for a failed run at local time `now`:
// "YYYY/MM/DD HH:MM:SS MESSAGE\n" for an unreadable artifact,
// "verification failed: MESSAGE\n" otherwise.
std::string failureLine(const RunError& failure, std::time_t now);

// The whole command. `argv` holds the invocation name and the arguments.
// Writes its messages to standard error (the statement, when verified, to
// standard output) and returns the exit status: 0 when verified or for help;
// 1 for a missing required flag, tag and version together, or an unreadable
// artifact; 2 for a malformed command line (a left-over argument included) or
// a failed verification.
int runMain(const std::vector<std::string>& argv);

}  // namespace quillet
