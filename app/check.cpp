#include "check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>

#include "app/server_list.h"
#include "sync/entry_text.h"
#include "platform/files.h"

namespace {

using quorix::sync::AttemptReport;

enum class Status { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

const char* StatusName(Status status) {
  switch (status) {
    case Status::kOk:
      return "OK";
    case Status::kWarning:
      return "WARNING";
    case Status::kCritical:
      return "CRITICAL";
    case Status::kUnknown:
      break;
  }
  return "UNKNOWN";
}

// Which of two statuses a monitoring system shows first.
int Severity(Status status) {
  switch (status) {
    case Status::kCritical:
      return 3;
    case Status::kWarning:
      return 2;
    case Status::kUnknown:
      return 1;
    case Status::kOk:
      break;
  }
  return 0;
}

double Seconds(std::chrono::nanoseconds duration) { return static_cast<double>(duration.count()) / 1e9; }

// Seconds as a plugin's performance data writes them: to the microsecond,
// with no trailing zeros.
std::string Number(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string number = text;
  while (number.size() > 1 && number.back() == '0') {
    number.pop_back();
  }
  if (number.back() == '.') {
    number.pop_back();
  }
  return number == "-0" ? "0" : number;
}

std::optional<double> ParseSeconds(const std::string& text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) || value < 0) {
    return std::nullopt;
  }
  return value;
}

std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

struct Thresholds {
  double warning = 0.5;  // the program's own: below it a clock kept by the system is right
  double critical = 1;
};

struct EntryCheck {
  std::string entry;
  AttemptReport report;
  std::string log;  // the attempt's own lines, for standard error
  Status status = Status::kCritical;
  std::string summary;
  std::string performance;
  double worst = 0;
};

const char* OutcomeName(AttemptReport::Outcome outcome) {
  switch (outcome) {
    case AttemptReport::Outcome::kNotAsked:
      return "not asked";
    case AttemptReport::Outcome::kNoAnswer:
      return "no answer";
    case AttemptReport::Outcome::kNoMajority:
      return "no majority";
    case AttemptReport::Outcome::kNotTrusted:
      return "not trusted";
    case AttemptReport::Outcome::kBeforeBuild:
      return "before build";
    case AttemptReport::Outcome::kChosen:
      break;
  }
  return "agreed";
}

void Judge(EntryCheck& check, const Thresholds& thresholds) {
  const AttemptReport& report = check.report;
  const auto agreeing = std::count_if(report.addresses.begin(), report.addresses.end(),
                                      [](const auto& address) { return address.agreed; });
  const std::string asked = std::to_string(report.addresses.size());
  const std::string agreed = "agreeing=" + std::to_string(agreeing) + ";;;0;" + asked;
  if (report.outcome != AttemptReport::Outcome::kChosen || !report.chosen) {
    // No trustworthy answer is as bad as a clock known to be wrong: a
    // check that cannot tell must not pass for one that could.
    check.status = Status::kCritical;
    const char* what = report.outcome == AttemptReport::Outcome::kNotAsked    ? "no server could be asked"
                       : report.outcome == AttemptReport::Outcome::kNoAnswer  ? "no answer to believe"
                       : report.outcome == AttemptReport::Outcome::kNoMajority ? "no majority of the answers agrees"
                       : report.outcome == AttemptReport::Outcome::kBeforeBuild
                           // The servers are wrong, not this clock: the window refuses the step alike.
                           ? "server time before this program was built"
                           : "the NTS answer disagrees with Roughtime";
    check.summary = std::string(what) + " (" + check.entry + ")";
    check.performance = report.addresses.empty() ? "" : agreed;
    return;
  }
  const quorix::sync::AnswerSample& sample = *report.addresses[*report.chosen].sample;
  const double offset = Seconds(sample.offset);
  const double bound = Seconds(report.bound);
  // The worst the clock can be, not the best.
  check.worst = std::fabs(offset) + bound;
  check.status = check.worst > thresholds.critical  ? Status::kCritical
                 : check.worst > thresholds.warning ? Status::kWarning
                                                    : Status::kOk;
  char text[160];
  std::snprintf(text, sizeof text, "offset %s s ±%s s, %ld of %s agree (%s)",
                quorix::sync::SignedSeconds(sample.offset).c_str(),
                quorix::sync::BoundSeconds(report.bound).c_str(),
                static_cast<long>(agreeing), asked.c_str(), check.entry.c_str());
  check.summary = text;
  check.performance = "offset=" + Number(offset) + "s;" + Number(thresholds.warning) + ";" +
                      Number(thresholds.critical) + " bound=" + Number(bound) + "s " + agreed;
}

std::string JsonOf(const EntryCheck& check, const Thresholds& thresholds) {
  const AttemptReport& report = check.report;
  std::string json = "{\"entry\":" + JsonString(check.entry) + ",\"status\":\"" + StatusName(check.status) +
                     "\",\"exitCode\":" + std::to_string(static_cast<int>(check.status)) + ",\"outcome\":\"" +
                     OutcomeName(report.outcome) + "\",\"warning\":" + Number(thresholds.warning) +
                     ",\"critical\":" + Number(thresholds.critical);
  if (report.chosen && report.outcome == AttemptReport::Outcome::kChosen) {
    const auto& sample = *report.addresses[*report.chosen].sample;
    json += ",\"chosen\":" + JsonString(report.addresses[*report.chosen].address) +
            ",\"offset\":" + Number(Seconds(sample.offset)) +
            ",\"bound\":" + Number(Seconds(report.bound)) + ",\"worst\":" + Number(check.worst);
  } else {
    json += ",\"chosen\":null";
  }
  json += ",\"addresses\":[";
  for (std::size_t i = 0; i < report.addresses.size(); ++i) {
    const auto& address = report.addresses[i];
    json += std::string(i == 0 ? "" : ",") + "{\"address\":" + JsonString(address.address) +
            ",\"answered\":" + (address.answered ? "true" : "false");
    if (address.sample) {
      json += ",\"offset\":" + Number(Seconds(address.sample->offset)) +
              ",\"bound\":" + Number(Seconds(quorix::sync::DistanceOf(*address.sample))) +
              ",\"roundTrip\":" + Number(Seconds(address.sample->roundTrip));
    }
    json += std::string(",\"agreed\":") + (address.agreed ? "true" : "false") + ",\"chosen\":" +
            (report.chosen == i && report.outcome == AttemptReport::Outcome::kChosen ? "true" : "false") + "}";
  }
  return json + "]}";
}

// The first entry of the user's list, as the window would start; none where
// there is no list to read. Nothing is written.
std::optional<std::string> FirstListedEntry(const std::string& programFolder) {
  try {
    const auto found = quorix::app::FindStartingServerList(quorix::app::ChooseServerFile(programFolder));
    if (found && !found->list.entries.empty()) {
      return found->list.entries.front();
    }
  } catch (const quorix::platform::FileError&) {
  }
  return std::nullopt;
}

constexpr const char* kUsageProblem =
    QUORIX_TEXT("CommandLine", "quorix: %1\n使い方は quorix --help で表示されます\n");

// The plugin line in English, as scripts parse it; the same on standard
// error in the session's language.
CheckAnswer Usage(const std::string& problem, const quorix::platform::Translate& translate) {
  return {3, "CLOCK UNKNOWN - " + problem + "\n",
          quorix::platform::FillIn(translate("CommandLine", kUsageProblem), {problem})};
}

}  // namespace

bool IsCheck(const std::vector<std::string>& arguments) {
  return !arguments.empty() && arguments.front() == "--check";
}

CheckAnswer RunCheck(const std::vector<std::string>& arguments, CheckEnvironment environment) {
  Thresholds thresholds;
  bool json = false;
  std::vector<std::string> entries;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "-w" || argument == "-c") {
      const auto value = i + 1 < arguments.size() ? ParseSeconds(arguments[i + 1]) : std::nullopt;
      if (!value) {
        return Usage(argument + " takes a number of seconds", environment.translate);
      }
      (argument == "-w" ? thresholds.warning : thresholds.critical) = *value;
      ++i;
    } else if (argument == "--json") {
      json = true;
    } else if (argument.starts_with("-") && argument.size() > 1) {
      return Usage("unknown option: " + argument, environment.translate);
    } else {
      entries.push_back(argument);
    }
  }
  if (thresholds.warning > thresholds.critical) {
    return Usage("-w must not be above -c", environment.translate);
  }
  if (entries.empty()) {
    if (const auto first = FirstListedEntry(environment.programFolder)) {
      entries.push_back(*first);
    } else {
      return Usage("no server given, and no server list to take the first of", environment.translate);
    }
  }

  // Whatever the environment holds, nothing here can set anything.
  quorix::sync::SyncServices& services = environment.services;
  services.stepClock = [](quorix::platform::ClockOffset) { return quorix::platform::ClockStep::kFailed; };
  services.stepClockPausingAutomaticSync = [](const auto&, const auto&) { return quorix::platform::PausedStep{}; };
  services.systemClockSynchronised = [] { return false; };
  services.confirmPausingAutomaticSync = nullptr;
  services.translate = environment.translate;
  environment.settings.measureOnly = true;

  std::vector<EntryCheck> checks;
  for (const std::string& entry : entries) {
    EntryCheck check;
    check.entry = quorix::sync::NormaliseEntry(entry);
    services.report = [&check](const AttemptReport& report) { check.report = report; };
    quorix::sync::SyncClock(
        entry, [&check](const std::string& line) { check.log += line; }, services, environment.settings);
    Judge(check, thresholds);
    checks.push_back(std::move(check));
  }

  CheckAnswer answer;
  // The worst first: a monitoring system reads the first line.
  std::stable_sort(checks.begin(), checks.end(),
                   [](const EntryCheck& a, const EntryCheck& b) { return Severity(a.status) > Severity(b.status); });
  answer.exitCode = static_cast<int>(checks.front().status);
  for (const EntryCheck& check : checks) {
    if (!json) {
      answer.standardOutput += std::string("CLOCK ") + StatusName(check.status) + " - " + check.summary +
                               (check.performance.empty() ? "" : " | " + check.performance) + "\n";
    }
    if (check.report.outcome != AttemptReport::Outcome::kChosen) {
      // What the window would have said, in the session's language.
      std::string lines = check.log;
      std::replace(lines.begin(), lines.end(), '\r', '\n');
      std::string tidy;
      for (std::size_t at = 0; at < lines.size(); ++at) {
        if (lines[at] == '\n' && (tidy.empty() || tidy.back() == '\n')) {
          continue;
        }
        tidy += lines[at];
      }
      if (!tidy.empty() && tidy.back() != '\n') {
        tidy += '\n';
      }
      answer.standardError += tidy;
    }
  }
  if (json) {
    if (checks.size() == 1) {
      answer.standardOutput = JsonOf(checks.front(), thresholds) + "\n";
    } else {
      answer.standardOutput = "[";
      for (std::size_t i = 0; i < checks.size(); ++i) {
        answer.standardOutput += (i == 0 ? "" : ",") + JsonOf(checks[i], thresholds);
      }
      answer.standardOutput += "]\n";
    }
  }
  return answer;
}
