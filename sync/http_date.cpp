/*
 * Reads a Date header into seconds since 1970 by trying three fixed layouts in turn, each with a
 * fresh Reader on the whole text. A Reader takes pieces off the front and remembers the first
 * failure, so ParseHttpDate strings the calls together without testing them and asks Done at the
 * end. Only then are the values used, and SecondsOf checks them against the calendar.
 */
#include "http_date.h"

#include <array>
#include <chrono>

namespace quorix::sync {
namespace {

constexpr std::array<std::string_view, 7> kDays = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::array<std::string_view, 7> kLongDays = {"Monday", "Tuesday",  "Wednesday", "Thursday",
                                                       "Friday", "Saturday", "Sunday"};
constexpr std::array<std::string_view, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                      "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads the text from the front, as the grammar's pieces come; each call
// fails once one piece failed.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool Literal(std::string_view expected) {
    // A text shorter than the expected piece compares unequal, so no separate length test is
    // needed.
    if (!ok_ || text_.substr(0, expected.size()) != expected) return ok_ = false;
    text_.remove_prefix(expected.size());
    return true;
  }
  template <std::size_t N>
  int Word(const std::array<std::string_view, N>& words) {
    for (std::size_t i = 0; ok_ && i < N; ++i) {
      // The names are case-sensitive (RFC 9110, 5.6.7).
      if (text_.substr(0, words[i].size()) == words[i]) {
        text_.remove_prefix(words[i].size());
        return static_cast<int>(i);
      }
    }
    ok_ = false;
    // 0 is also the index of the first word, so a failure shows only in ok_; the result means
    // nothing until Done has said yes.
    return 0;
  }
  // Takes exactly count digits, with no sign or blank allowed. The longest run asked for is four,
  // so value stays within 9999.
  int Digits(std::size_t count) {
    int value = 0;
    for (std::size_t i = 0; i < count; ++i) {
      if (!ok_ || text_.empty() || text_.front() < '0' || text_.front() > '9') {
        ok_ = false;
        return 0;
      }
      value = value * 10 + (text_.front() - '0');
      text_.remove_prefix(1);
    }
    return value;
  }
  // hour ":" minute ":" second, 00:00:00 to 23:59:60 (a leap second).
  int TimeOfDay() {
    const int hour = Digits(2);
    Literal(":");
    const int minute = Digits(2);
    Literal(":");
    const int second = Digits(2);
    // Second 60 is let through in any minute. 23:59:60 gives 86400, which SecondsOf counts as the
    // next day's midnight.
    if (hour > 23 || minute > 59 || second > 60) ok_ = false;
    return (hour * 60 + minute) * 60 + second;
  }
  bool Next(char c) const { return ok_ && !text_.empty() && text_.front() == c; }
  // Text left over is a failure too, so a date followed by anything else is refused.
  bool Done() const { return ok_ && text_.empty(); }

 private:
  std::string_view text_;
  bool ok_ = true;
};

// month counts from 1, weekday from 0 for Monday, as the name tables are ordered.
std::optional<std::int64_t> SecondsOf(int year, int month, int day, int secondOfDay, int weekday) {
  const std::chrono::year_month_day date{std::chrono::year(year), std::chrono::month(static_cast<unsigned>(month)),
                                         std::chrono::day(static_cast<unsigned>(day))};
  // Digits lets through days such as 31 February or 00; they are refused here, before the
  // conversion to days.
  if (!date.ok()) {
    return std::nullopt;
  }
  const std::chrono::sys_days days(date);
  // A weekday that is not the date's says the field was made wrong, and
  // its time cannot be trusted to be what was meant.
  if (std::chrono::weekday(days).iso_encoding() != static_cast<unsigned>(weekday + 1)) {
    return std::nullopt;
  }
  // Sun, 06 Nov 1994 08:49:37 is day 9075 and second 31777, so 9075 * 86400 + 31777 = 784111777.
  // Dates before 1970 come out negative.
  return std::chrono::duration_cast<std::chrono::seconds>(days.time_since_epoch()).count() + secondOfDay;
}

}  // namespace

std::optional<std::int64_t> ParseHttpDate(std::string_view text, int referenceYear) {
  {  // IMF-fixdate
    // A long day name fails here at the comma: Sunday matches Sun, and what follows is day, not
    // the separator. The next layout then starts again from the beginning.
    Reader read(text);
    const int weekday = read.Word(kDays);
    read.Literal(", ");
    const int day = read.Digits(2);
    read.Literal(" ");
    const int month = read.Word(kMonths);
    read.Literal(" ");
    const int year = read.Digits(4);
    read.Literal(" ");
    const int time = read.TimeOfDay();
    read.Literal(" GMT");
    if (read.Done()) return SecondsOf(year, month + 1, day, time, weekday);
  }
  {  // RFC 850
    Reader read(text);
    const int weekday = read.Word(kLongDays);
    read.Literal(", ");
    const int day = read.Digits(2);
    read.Literal("-");
    const int month = read.Word(kMonths);
    read.Literal("-");
    const int twoDigits = read.Digits(2);
    read.Literal(" ");
    const int time = read.TimeOfDay();
    read.Literal(" GMT");
    if (read.Done()) {
      int year = referenceYear - referenceYear % 100 + twoDigits;
      if (year > referenceYear + 50) year -= 100;
      return SecondsOf(year, month + 1, day, time, weekday);
    }
  }
  {  // asctime
    // This layout has the year last and names no zone; the result is counted as UTC like the
    // others.
    Reader read(text);
    const int weekday = read.Word(kDays);
    read.Literal(" ");
    const int month = read.Word(kMonths);
    read.Literal(" ");
    // The day of the month is two digits, or a space and one.
    const int day = read.Next(' ') ? (read.Literal(" "), read.Digits(1)) : read.Digits(2);
    read.Literal(" ");
    const int time = read.TimeOfDay();
    read.Literal(" ");
    const int year = read.Digits(4);
    if (read.Done()) return SecondsOf(year, month + 1, day, time, weekday);
  }
  return std::nullopt;
}

}  // namespace quorix::sync
