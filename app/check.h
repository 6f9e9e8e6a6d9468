#pragma once
// quorix --check: the attempt a click makes (the lookup, every address, the
// retry, the choice, NTS with Roughtime), which sets nothing, reported as
// monitoring plugins report: one line on standard output, and an exit
// status 0 (OK), 1 (WARNING), 2 (CRITICAL) or 3 (UNKNOWN, a usage error).
// No display, no privileges, no list written.

#include <functional>
#include <string>
#include <vector>

#include "platform/texts.h"
#include "sync/sync_clock.h"

struct CheckAnswer;

struct CheckEnvironment {
  quorix::sync::SyncServices services;
  quorix::sync::SyncSettings settings;
  // Where the user's list is looked for when no entry is given.
  std::string programFolder;
  // The causes on standard error in the session's language.
  quorix::platform::Translate translate = quorix::platform::Untranslated;
  // Where set, handed the answer once -t's limit passes without a verdict:
  // the real program prints it and exits then, as a plugin must. The run
  // itself still waits for its attempts before it returns.
  std::function<void(const CheckAnswer&)> answerAtDeadline;
};

struct CheckAnswer {
  int exitCode = 3;
  std::string standardOutput;
  std::string standardError;
};

// Whether the arguments (without the program's name) ask for a check:
// --check anywhere before a "--".
bool IsCheck(const std::vector<std::string>& arguments);

// arguments: all of them, --check among them, with the options every
// monitoring plugin takes in any order (-H, -w and -c ranges, -t, -v, -h,
// --) and --json or --format. Every entry is asked at once; their agreed
// times give one verdict. The services' side effects are replaced by none:
// nothing can be set whatever the environment holds.
CheckAnswer RunCheck(const std::vector<std::string>& arguments, CheckEnvironment environment);
