#pragma once
// quorix --check: the attempt a click makes (the lookup, every address, the
// retry, the choice, NTS with Roughtime), which sets nothing, reported as
// monitoring plugins report: one line on standard output, and an exit
// status 0 (OK), 1 (WARNING), 2 (CRITICAL) or 3 (UNKNOWN, a usage error).
// No display, no privileges, no list written.

#include <string>
#include <vector>

#include "platform/texts.h"
#include "sync/sync_clock.h"

struct CheckEnvironment {
  quorix::sync::SyncServices services;
  quorix::sync::SyncSettings settings;
  // Where the user's list is looked for when no entry is given.
  std::string programFolder;
  // The causes on standard error in the session's language.
  quorix::platform::Translate translate = quorix::platform::Untranslated;
};

struct CheckAnswer {
  int exitCode = 3;
  std::string standardOutput;
  std::string standardError;
};

// Whether the arguments (without the program's name) ask for a check.
bool IsCheck(const std::vector<std::string>& arguments);

// arguments: "--check" and what follows it: -w SECONDS, -c SECONDS, --json,
// entries. The services' side effects are replaced by none: nothing can be
// set whatever the environment holds.
CheckAnswer RunCheck(const std::vector<std::string>& arguments, CheckEnvironment environment);
