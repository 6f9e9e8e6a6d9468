#include "check.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include "app/server_list.h"
#include "platform/codepage.h"
#include "platform/files.h"
#include "sync/entry_text.h"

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

std::optional<double> ParseNumber(std::string_view text) {
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
    return std::nullopt;
  }
  return value;
}

// Always UTF-8: bytes that are none (a name from a hand-edited list) are
// shown as U+FFFD, as the window shows them.
std::string JsonString(const std::string& text) {
  std::string quoted = "\"";
  for (const char c : quorix::platform::ValidUtf8(text)) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      quoted += '\\';
      quoted += c;
    } else if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      quoted += escaped;
    } else {
      quoted += c;
    }
  }
  return quoted + "\"";
}

// A threshold in the monitoring plugins' range syntax: "10" (0 to 10),
// "10:" (10 and above), "~:10" (10 and below), "10:20", and "@" before any
// of them to alert inside the range rather than outside it.
struct Range {
  std::string text;
  bool inside = false;
  std::optional<double> start = 0.0;  // none: minus infinity
  std::optional<double> end;          // none: infinity

  bool Alerts(double value) const {
    const bool outside = (start && value < *start) || (end && value > *end);
    return inside ? !outside : outside;
  }
  // Whether some value the check can report (never below the smallest
  // bound) is not alerted.
  bool CanPass(double smallest) const {
    if (inside) {
      return end.has_value() || (start && *start > smallest);
    }
    return !end || *end >= smallest;
  }
};

std::optional<Range> ParseRange(const std::string& text) {
  Range range;
  range.text = text;
  std::string_view rest = text;
  if (rest.starts_with('@')) {
    range.inside = true;
    rest.remove_prefix(1);
  }
  const std::size_t colon = rest.find(':');
  if (colon == std::string_view::npos) {
    range.end = ParseNumber(rest);
    if (!range.end) {
      return std::nullopt;
    }
  } else {
    const std::string_view left = rest.substr(0, colon);
    const std::string_view right = rest.substr(colon + 1);
    if (left == "~") {
      range.start.reset();
    } else if (!left.empty()) {
      range.start = ParseNumber(left);
      if (!range.start) {
        return std::nullopt;
      }
    }
    if (!right.empty()) {
      range.end = ParseNumber(right);
      if (!range.end) {
        return std::nullopt;
      }
    }
  }
  if (range.start && range.end && *range.start > *range.end) {
    return std::nullopt;
  }
  return range;
}

// The smallest bound a check can report: half the least counted round trip
// (this side's precision comes on top).
const double kSmallestBound = Seconds(quorix::sync::kLeastCountedRoundTrip / 2);

enum class Format { kPlugin, kJson, kPrometheus };

struct Options {
  Range warning = *ParseRange("0.5");  // the program's own: below it a clock kept by the system is right
  Range critical = *ParseRange("1");
  Format format = Format::kPlugin;
  std::optional<double> timeout;
  Status timeoutStatus = Status::kCritical;
  bool verbose = false;
  bool help = false;
  std::vector<std::string> entries;
};

std::optional<Status> ParseStatus(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  for (const Status status : {Status::kOk, Status::kWarning, Status::kCritical, Status::kUnknown}) {
    if (text == StatusName(status) || text == std::to_string(static_cast<int>(status))) {
      return status;
    }
  }
  return std::nullopt;
}

// The options every plugin takes, in any order around --check: a problem
// where they are wrong.
std::variant<Options, std::string> ParseOptions(const std::vector<std::string>& arguments) {
  Options options;
  bool entriesOnly = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (entriesOnly || argument.empty() || argument.front() != '-' || argument == "-") {
      options.entries.push_back(argument);
      continue;
    }
    if (argument == "--") {
      entriesOnly = true;
      continue;
    }
    if (argument == "--check") {
      continue;
    }
    // "--name=value" or "-x value" / "--name value".
    std::string name = argument;
    std::optional<std::string> value;
    if (const std::size_t equals = argument.find('='); argument.starts_with("--") && equals != std::string::npos) {
      name = argument.substr(0, equals);
      value = argument.substr(equals + 1);
    }
    const auto takeValue = [&]() -> std::optional<std::string> {
      if (value) {
        return value;
      }
      if (i + 1 < arguments.size()) {
        return arguments[++i];
      }
      return std::nullopt;
    };
    if (name == "-w" || name == "--warning" || name == "-c" || name == "--critical") {
      const bool warning = name == "-w" || name == "--warning";
      const auto text = takeValue();
      const auto range = text ? ParseRange(*text) : std::nullopt;
      const std::string option = warning ? "-w" : "-c";
      if (!range) {
        return option + " takes seconds or a range (10, 10:, ~:10, 10:20, @10:20)" +
               (text ? ", not " + *text : std::string());
      }
      if (!range->CanPass(kSmallestBound)) {
        return option + " " + *text + " can never pass: the bound a check reports is never below " +
               Number(kSmallestBound) + " s";
      }
      (warning ? options.warning : options.critical) = *range;
    } else if (name == "-H" || name == "--hostname") {
      const auto host = takeValue();
      if (!host) {
        return name + " takes a server";
      }
      options.entries.push_back(*host);
    } else if (name == "-t" || name == "--timeout") {
      const auto text = takeValue();
      const std::string seconds = text ? text->substr(0, text->find(':')) : "";
      const auto limit = ParseNumber(seconds);
      if (!limit || *limit <= 0) {
        return name + " takes seconds, and a status after a colon (10, 10:UNKNOWN)";
      }
      options.timeout = limit;
      if (text->find(':') != std::string::npos) {
        const auto status = ParseStatus(text->substr(text->find(':') + 1));
        if (!status) {
          return name + " takes OK, WARNING, CRITICAL or UNKNOWN after the colon";
        }
        options.timeoutStatus = *status;
      }
    } else if (name == "--json") {
      options.format = Format::kJson;
    } else if (name == "--format") {
      const auto format = takeValue();
      if (format == "prometheus") {
        options.format = Format::kPrometheus;
      } else if (format == "json") {
        options.format = Format::kJson;
      } else if (format == "nagios" || format == "plugin") {
        options.format = Format::kPlugin;
      } else {
        return "--format takes nagios, json or prometheus";
      }
    } else if (name == "-v" || name == "--verbose") {
      options.verbose = true;
    } else if (name == "-h" || name == "--help") {
      options.help = true;
    } else {
      return "unknown option: " + argument;
    }
  }
  return options;
}

// Why an entry cannot be asked as typed (a mistake in the command, not a
// clock's fault); none where it can.
std::optional<std::string> NotAskable(const std::string& entry) {
  if (entry.empty()) {
    return "an empty entry names no server";
  }
  if (quorix::sync::IsNtsEntry(entry)) {
    if (const auto port = quorix::sync::NtsPortOutOfRange(entry)) {
      return "port " + *port + " out of range in " + entry;
    }
    if (!quorix::sync::ParseNtsEntry(entry)) {
      return "not an nts://HOST[:PORT] entry: " + entry;
    }
    return std::nullopt;
  }
  if (quorix::sync::IsHttpsEntry(entry)) {
    if (!quorix::sync::ParseHttpsEntry(entry)) {
      return "not an https://HOST[:PORT] entry: " + entry;
    }
    return std::nullopt;
  }
  if (quorix::sync::FirstControlCharacter(entry)) {
    return "a control character in the entry";
  }
  if (quorix::sync::HostBeforePort(entry)) {
    return "an entry takes no port (the port asked is 123): " + entry;
  }
  if (entry.size() > quorix::sync::kHostTextCapacity) {
    return "an entry longer than " + std::to_string(quorix::sync::kHostTextCapacity) + " bytes";
  }
  return std::nullopt;
}

// One entry asked: what the attempt found, and its lines for standard error.
struct EntryCheck {
  std::string entry;
  AttemptReport report;
  std::string log;
  bool Agreed() const { return report.outcome == AttemptReport::Outcome::kChosen && report.chosen.has_value(); }
  const quorix::sync::AnswerSample& Chosen() const { return *report.addresses[*report.chosen].sample; }
};

// The verdict across entries: each entry's agreed time is one estimate,
// and a majority of them decides, as a majority of one name's addresses
// decides an entry's.
struct Verdict {
  Status status = Status::kCritical;
  std::string summary;
  std::string performance;
  std::string cause;  // where no time was agreed
  std::optional<double> offset;
  std::optional<double> bound;
  std::optional<double> worst;
  std::size_t agreeing = 0;
  std::size_t counted = 0;  // addresses for one entry, entries for several
  std::vector<bool> entryAgrees;
};

std::string Named(const std::vector<EntryCheck>& checks) {
  std::string names;
  for (const EntryCheck& check : checks) {
    names += (names.empty() ? "" : ", ") + check.entry;
  }
  return names;
}

Verdict Judge(const std::vector<EntryCheck>& checks, const Options& options) {
  Verdict verdict;
  verdict.entryAgrees.assign(checks.size(), false);
  std::vector<quorix::sync::Estimate> estimates;
  std::vector<std::size_t> estimating;
  for (std::size_t i = 0; i < checks.size(); ++i) {
    if (checks[i].Agreed()) {
      estimates.push_back({checks[i].Chosen().offset, checks[i].report.bound, checks[i].report.bound});
      estimating.push_back(i);
    }
  }
  const quorix::sync::AnswerChoice choice = quorix::sync::ChooseEstimate(estimates);
  std::string detail;
  if (checks.size() == 1) {
    // One entry: its addresses, as the window counts them.
    const AttemptReport& report = checks.front().report;
    verdict.counted = report.addresses.size();
    const auto answered = std::count_if(report.addresses.begin(), report.addresses.end(),
                                        [](const auto& address) { return address.answered; });
    verdict.agreeing = static_cast<std::size_t>(std::count_if(
        report.addresses.begin(), report.addresses.end(), [](const auto& address) { return address.agreed; }));
    if (!report.addresses.empty()) {
      detail = std::to_string(answered) + " of " + std::to_string(verdict.counted) + " answered, " +
               std::to_string(verdict.agreeing) + (verdict.agreeing == 1 ? " agrees" : " agree");
    }
    for (const auto& address : report.addresses) {
      if (address.sample && !address.agreed && checks.front().Agreed()) {
        detail += ", " + address.address + " disagrees (" + quorix::sync::SignedSeconds(address.sample->offset) + " s)";
      }
    }
    if (checks.front().Agreed()) {
      verdict.entryAgrees[0] = true;
    }
  } else {
    verdict.counted = checks.size();
    for (const std::size_t i : choice.agreeing) {
      verdict.entryAgrees[estimating[i]] = true;
    }
    verdict.agreeing = choice.chosen ? choice.agreeing.size() : 0;
    detail = std::to_string(estimates.size()) + " of " + std::to_string(checks.size()) + " entries answered, " +
             std::to_string(verdict.agreeing) + (verdict.agreeing == 1 ? " agrees" : " agree");
    for (std::size_t i = 0; i < checks.size(); ++i) {
      if (choice.chosen && checks[i].Agreed() && !verdict.entryAgrees[i]) {
        detail += ", " + checks[i].entry + " disagrees (" + quorix::sync::SignedSeconds(checks[i].Chosen().offset) + " s)";
      } else if (!checks[i].Agreed()) {
        detail += ", " + checks[i].entry + ": " + checks[i].report.cause;
      }
    }
  }
  const std::string agreeing =
      "agreeing=" + std::to_string(verdict.agreeing) + ";;;0;" + std::to_string(verdict.counted);
  if (!choice.chosen) {
    // No trustworthy time is as bad as a clock known to be wrong: a check
    // that cannot tell must not pass for one that could.
    verdict.status = Status::kCritical;
    if (checks.size() == 1) {
      verdict.cause = checks.front().report.cause.empty() ? "no answer to believe" : checks.front().report.cause;
      // Where nothing was asked, counts would say nothing.
      verdict.summary = verdict.cause + (detail.empty() ? "" : ", " + detail);
    } else {
      verdict.cause = estimates.empty() ? "no entry answered" : "entries disagree";
      verdict.summary = verdict.cause + ", " + detail;
      if (!estimates.empty()) {
        for (std::size_t i = 0; i < estimating.size(); ++i) {
          verdict.summary += ", " + checks[estimating[i]].entry + " " +
                             quorix::sync::SignedSeconds(estimates[i].offset) + " s";
        }
      }
    }
    verdict.performance = verdict.counted == 0 ? "" : agreeing;
    return verdict;
  }
  const quorix::sync::Estimate& chosen = estimates[*choice.chosen];
  verdict.offset = Seconds(chosen.offset);
  verdict.bound = Seconds(choice.bound);
  // The worst the clock can be, not the best: the value the thresholds
  // judge, and the one the performance data carries them on.
  verdict.worst = std::fabs(*verdict.offset) + *verdict.bound;
  verdict.status = options.critical.Alerts(*verdict.worst)  ? Status::kCritical
                   : options.warning.Alerts(*verdict.worst) ? Status::kWarning
                                                            : Status::kOk;
  verdict.summary = "offset " + quorix::sync::SignedSeconds(chosen.offset) + " s ±" +
                    quorix::sync::BoundSeconds(choice.bound) + " s, " + detail;
  verdict.performance = "worst=" + Number(*verdict.worst) + "s;" + options.warning.text + ";" +
                        options.critical.text + ";0 offset=" + Number(*verdict.offset) +
                        "s bound=" + Number(*verdict.bound) + "s " + agreeing;
  return verdict;
}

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

std::string JsonNumber(const std::optional<double>& value) { return value ? Number(*value) : "null"; }

std::string JsonOf(const std::vector<EntryCheck>& checks, const Verdict& verdict, const Options& options) {
  std::string json = std::string("{\"status\":\"") + StatusName(verdict.status) +
                     "\",\"exitCode\":" + std::to_string(static_cast<int>(verdict.status)) +
                     ",\"cause\":" + (verdict.cause.empty() ? "null" : JsonString(verdict.cause)) +
                     ",\"offset\":" + JsonNumber(verdict.offset) + ",\"bound\":" + JsonNumber(verdict.bound) +
                     ",\"worst\":" + JsonNumber(verdict.worst) + ",\"warning\":" + JsonString(options.warning.text) +
                     ",\"critical\":" + JsonString(options.critical.text) +
                     ",\"agreeing\":" + std::to_string(verdict.agreeing) + ",\"entries\":[";
  for (std::size_t e = 0; e < checks.size(); ++e) {
    const EntryCheck& check = checks[e];
    const AttemptReport& report = check.report;
    json += std::string(e == 0 ? "" : ",") + "{\"entry\":" + JsonString(check.entry) + ",\"outcome\":\"" +
            OutcomeName(report.outcome) + "\",\"cause\":" + (report.cause.empty() ? "null" : JsonString(report.cause)) +
            ",\"agreed\":" + (verdict.entryAgrees[e] ? "true" : "false");
    if (check.Agreed()) {
      json += ",\"chosen\":" + JsonString(report.addresses[*report.chosen].address) +
              ",\"offset\":" + Number(Seconds(check.Chosen().offset)) + ",\"bound\":" + Number(Seconds(report.bound));
    } else {
      json += ",\"chosen\":null,\"offset\":null,\"bound\":null";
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
              (report.chosen == i && check.Agreed() ? "true" : "false") + "}";
    }
    json += "]}";
  }
  return json + "]}\n";
}

// A label value of Prometheus' text format.
std::string PrometheusLabel(const std::string& text) {
  std::string escaped;
  for (const char c : quorix::platform::ValidUtf8(text)) {
    if (c == '\\' || c == '"') {
      escaped += '\\';
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else {
      escaped += c;
    }
  }
  return escaped;
}

constexpr const char* kStatusHelp = "The verdict: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN.";

// The verdict alone, where there is nothing else to say (no verdict in time).
std::string PrometheusStatus(const std::string& entries, int status) {
  return std::string("# HELP quorix_clock_status ") + kStatusHelp + "\n# TYPE quorix_clock_status gauge\n" +
         "quorix_clock_status{entries=\"" + PrometheusLabel(entries) + "\"} " + std::to_string(status) + "\n";
}

// Prometheus' text exposition format, for node_exporter's textfile
// collector: the verdict with the entries as a label, and each entry's own.
std::string PrometheusOf(const std::vector<EntryCheck>& checks, const Verdict& verdict) {
  const std::string entries = "{entries=\"" + PrometheusLabel(Named(checks)) + "\"}";
  std::string text;
  const auto metric = [&text](const char* name, const char* help, const std::string& labels, const std::string& value) {
    text += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " gauge\n" + name + labels + " " + value +
            "\n";
  };
  metric("quorix_clock_status", kStatusHelp, entries, std::to_string(static_cast<int>(verdict.status)));
  if (verdict.offset) {
    metric("quorix_clock_offset_seconds", "How far this clock is behind the agreed time (negative: ahead).", entries,
           Number(*verdict.offset));
    metric("quorix_clock_bound_seconds", "How far from the offset the truth can lie.", entries,
           Number(*verdict.bound));
    metric("quorix_clock_worst_seconds", "The offset and its bound together: the value the thresholds judge.",
           entries, Number(*verdict.worst));
  }
  metric("quorix_clock_agreeing", "How many addresses (one entry) or entries (several) agree.", entries,
         std::to_string(verdict.agreeing));
  text += "# HELP quorix_entry_agreed Whether the entry's own agreed time is in the verdict's agreement.\n"
          "# TYPE quorix_entry_agreed gauge\n";
  for (std::size_t i = 0; i < checks.size(); ++i) {
    text += "quorix_entry_agreed{entry=\"" + PrometheusLabel(checks[i].entry) + "\"} " +
            (verdict.entryAgrees[i] ? "1" : "0") + "\n";
  }
  text += "# HELP quorix_entry_offset_seconds Each entry's own agreed offset.\n"
          "# TYPE quorix_entry_offset_seconds gauge\n";
  for (const EntryCheck& check : checks) {
    if (check.Agreed()) {
      text += "quorix_entry_offset_seconds{entry=\"" + PrometheusLabel(check.entry) + "\"} " +
              Number(Seconds(check.Chosen().offset)) + "\n";
    }
  }
  return text;
}

// The first entry of the user's list, as the window would start; none where
// there is no list to read. Nothing is written, no folder made.
std::optional<std::string> FirstListedEntry(const std::string& programFolder) {
  try {
    const auto found =
        quorix::app::FindStartingServerList(quorix::app::ChooseServerFile(programFolder, /*createFolder=*/false));
    if (found && !found->list.entries.empty()) {
      return found->list.entries.front();
    }
  } catch (const quorix::platform::FileError&) {
  }
  return std::nullopt;
}

// A mistake in the command: UNKNOWN, one English line, as JSON too.
CheckAnswer Usage(const std::string& problem, const Options& options) {
  if (options.format == Format::kJson) {
    return {3, "{\"status\":\"UNKNOWN\",\"exitCode\":3,\"cause\":" + JsonString(problem) + ",\"entries\":[]}\n", ""};
  }
  return {3, "CLOCK UNKNOWN - " + problem + "\n", ""};
}

constexpr const char* kPluginHelp =
    "Usage: quorix --check [-H HOST]... [-w RANGE] [-c RANGE] [-t SECONDS[:STATE]] [-v]\n"
    "                      [--json | --format nagios|json|prometheus] [--] [HOST...]\n"
    "Asks every HOST (a name, an address, nts://HOST[:PORT] or https://HOST[:PORT]) at once,\n"
    "as a click does (web servers over HTTPS where a name gets no NTP answer at all),\n"
    "sets nothing, and says how right this clock is: one line and an exit status\n"
    "0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN (a mistake in the command).\n"
    "Without a HOST, the first entry of the user's server list.\n"
    "\n"
    "  -H, --hostname HOST  a server to ask (as HOST after the options)\n"
    "  -w, --warning RANGE  WARNING where the offset and its bound together lie outside RANGE\n"
    "                       (default 0.5: 0 to 0.5 s)\n"
    "  -c, --critical RANGE CRITICAL likewise (default 1)\n"
    "                       RANGE as the monitoring plugins take it: 10, 10:, ~:10, 10:20,\n"
    "                       @10:20 (alert inside). The bound is never below 0.005 s.\n"
    "  -t, --timeout SECONDS[:STATE]  the whole run's limit; past it, STATE (default CRITICAL)\n"
    "  -v, --verbose        every entry's log on standard error, not only where it failed\n"
    "  --json               one JSON object: the verdict and every entry and address\n"
    "  --format prometheus  Prometheus' text format, for node_exporter's textfile collector\n"
    "  -h, --help           this help\n"
    "\n"
    "Several HOSTs give one verdict: a majority of their agreed times decides, and one\n"
    "outside it is named on the line.\n";

}  // namespace

bool IsCheck(const std::vector<std::string>& arguments) {
  for (const std::string& argument : arguments) {
    if (argument == "--") {
      return false;
    }
    if (argument == "--check") {
      return true;
    }
  }
  return false;
}

CheckAnswer RunCheck(const std::vector<std::string>& arguments, CheckEnvironment environment) {
  auto parsed = ParseOptions(arguments);
  if (const auto* problem = std::get_if<std::string>(&parsed)) {
    Options plain;
    const bool json = std::find(arguments.begin(), arguments.end(), "--json") != arguments.end();
    plain.format = json ? Format::kJson : Format::kPlugin;
    return Usage(*problem, plain);
  }
  Options& options = std::get<Options>(parsed);
  if (options.help) {
    return {3, kPluginHelp, ""};
  }
  if (options.entries.empty()) {
    if (const auto first = FirstListedEntry(environment.programFolder)) {
      options.entries.push_back(*first);
    } else {
      return Usage("no server given, and no server list to take the first of", options);
    }
  }
  std::vector<EntryCheck> checks(options.entries.size());
  for (std::size_t i = 0; i < options.entries.size(); ++i) {
    checks[i].entry = quorix::sync::NormaliseEntry(options.entries[i]);
    if (const auto why = NotAskable(checks[i].entry)) {
      return Usage(*why, options);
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

  // Every entry at once: the run takes as long as the slowest, not their sum.
  struct Progress {
    std::mutex mutex;
    std::condition_variable changed;
    std::size_t done = 0;
  };
  const auto progress = std::make_shared<Progress>();
  std::vector<std::thread> attempts;
  for (EntryCheck& check : checks) {
    attempts.emplace_back([&check, &environment, services, progress]() mutable {
      services.report = [&check](const AttemptReport& report) { check.report = report; };
      quorix::sync::SyncClock(
          check.entry, [&check](const std::string& line) { check.log += line; }, services, environment.settings);
      const std::lock_guard lock(progress->mutex);
      ++progress->done;
      progress->changed.notify_all();
    });
  }
  bool inTime = true;
  {
    std::unique_lock lock(progress->mutex);
    const auto allDone = [&] { return progress->done == checks.size(); };
    if (options.timeout) {
      inTime = progress->changed.wait_for(lock, std::chrono::duration<double>(*options.timeout), allDone);
    } else {
      progress->changed.wait(lock, allDone);
    }
  }
  if (!inTime) {
    char limit[32];
    std::snprintf(limit, sizeof limit, "%g", *options.timeout);
    CheckAnswer late{static_cast<int>(options.timeoutStatus),
                     std::string("CLOCK ") + StatusName(options.timeoutStatus) + " - no verdict within " + limit +
                         " s (-t) (" + Named(checks) + ")\n",
                     ""};
    if (options.format == Format::kJson) {
      late.standardOutput = std::string("{\"status\":\"") + StatusName(options.timeoutStatus) + "\",\"exitCode\":" +
                            std::to_string(late.exitCode) + ",\"cause\":" +
                            JsonString(std::string("no verdict within ") + limit + " s") + ",\"entries\":[]}\n";
    } else if (options.format == Format::kPrometheus) {
      late.standardOutput = PrometheusStatus(Named(checks), late.exitCode);
    }
    if (environment.answerAtDeadline) {
      environment.answerAtDeadline(late);
    }
    for (std::thread& attempt : attempts) {
      attempt.join();
    }
    return late;
  }
  for (std::thread& attempt : attempts) {
    attempt.join();
  }

  const Verdict verdict = Judge(checks, options);
  CheckAnswer answer;
  answer.exitCode = static_cast<int>(verdict.status);
  switch (options.format) {
    case Format::kPlugin:
      answer.standardOutput = std::string("CLOCK ") + StatusName(verdict.status) + " - " + verdict.summary + " (" +
                              Named(checks) + ")" +
                              (verdict.performance.empty() ? "" : " | " + verdict.performance) + "\n";
      break;
    case Format::kJson:
      answer.standardOutput = JsonOf(checks, verdict, options);
      break;
    case Format::kPrometheus:
      answer.standardOutput = PrometheusOf(checks, verdict);
      break;
  }
  for (const EntryCheck& check : checks) {
    if (!options.verbose && check.report.outcome == AttemptReport::Outcome::kChosen) {
      continue;
    }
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
    answer.standardError += (checks.size() > 1 ? check.entry + ":\n" : std::string()) + tidy;
  }
  return answer;
}
