#pragma once
// The log's line after a step, whatever bound it states: the tests that
// step care that the clock was set, and the few that care how right it is
// now read the bound from it.

#include <gtest/gtest.h>

#include <optional>
#include <regex>
#include <string>

namespace quorix::testing {

// The seconds the line states the clock is now right to within; none where
// the line is not the step's.
inline std::optional<double> SynchronisedWithin(const std::string& line) {
  static const std::regex pattern("\r?\n?NTPサーバの時刻に同期しました。時計は今 ±([0-9]+\\.[0-9]{3}) 秒以内で正確です\r?\n?");
  std::smatch match;
  if (!std::regex_match(line, match, pattern)) {
    return std::nullopt;
  }
  return std::stod(match[1].str());
}

inline ::testing::AssertionResult Synchronised(const std::string& line) {
  if (SynchronisedWithin(line)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "not the step's line: \"" << line << "\"";
}

// A window's whole log whose last line is the step's.
inline ::testing::AssertionResult EndsSynchronised(std::string log) {
  while (!log.empty() && (log.back() == '\n' || log.back() == '\r')) {
    log.pop_back();
  }
  const std::size_t lineStart = log.find_last_of('\n');
  const std::string last = lineStart == std::string::npos ? log : log.substr(lineStart + 1);
  if (SynchronisedWithin(last)) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the log does not end in the step's line: \"" << log << "\"";
}

}  // namespace quorix::testing
