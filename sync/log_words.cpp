/*
 * Turns the outcomes of a sync attempt (failed lookups, sends and key exchanges, unusable replies,
 * refused clock steps, Roughtime verdicts) into the text of its log. The two ReasonFor overloads
 * only choose a fixed text and return null where they have no sentence to offer, while the
 * functions that take a Wording fill in names and numbers and return a finished line ending in a
 * line break. Quoted, SignedSeconds, BoundSeconds and VouchingServers return fragments without
 * one, to be set inside such a line. Nothing here keeps state between calls, so the result depends
 * on the arguments and the Wording alone.
 */
#include "log_words.h"

#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "sync/entry_text.h"
#include "sync/ntp_packet.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

using namespace log_text;

// Null means no fixed sentence fits, so the result has to be tested before it is used as text. The
// switch has no default, which lets a compiler that warns of unhandled enumerators point here when
// NtsFailure gains one.
const char* ReasonFor(NtsFailure failure) {
  switch (failure) {
    case NtsFailure::kLookupFailed:
      break;
    case NtsFailure::kUntrustedIssuer:
      return kBecauseUntrustedIssuer;
    case NtsFailure::kWrongName:
      return kBecauseWrongName;
    case NtsFailure::kNotValidNow:
      return kBecauseCertificateTime;
    case NtsFailure::kNoConnection:
      break;  // said with the addresses tried
    case NtsFailure::kTimedOut:
      return kBecauseKeyExchangeTimedOut;
    case NtsFailure::kRefused:
      return kBecauseKeyExchangeRefused;
    case NtsFailure::kNoCommonProtocol:
    // Falls into the next case: a missing common protocol and a missing common algorithm are told
    // with the same sentence.
    case NtsFailure::kNoCommonAlgorithm:
      return kBecauseNoCommonAlgorithm;
    case NtsFailure::kBadAnswer:
      return kBecauseBadKeyExchange;
    case NtsFailure::kNotAuthenticated:
      return kBecauseNotAuthenticated;
    case NtsFailure::kNtsRefusal:
      return kBecauseNtsRefusal;
    case NtsFailure::kNoLibrary:
      break;  // said with the loader's reason
  }
  return nullptr;
}

const char* ReasonFor(platform::ClockStep step) {
  switch (step) {
    case platform::ClockStep::kAutomaticSyncEnabled:
      return kBecauseAutomaticSync;
    case platform::ClockStep::kNotAuthorised:
      return kBecauseNotAuthorised;
    case platform::ClockStep::kServiceNotPermitted:
      return kBecauseServiceNotPermitted;
    case platform::ClockStep::kNoTimeService:
      return kBecauseNoTimeService;
    case platform::ClockStep::kNoAnswer:
      return kBecauseNoAnswer;
    // Null covers success and cancellation as well as kFailed, so a null result alone does not say
    // that the clock was stepped.
    case platform::ClockStep::kStepped:
    case platform::ClockStep::kFailed:
    case platform::ClockStep::kCancelled:
      break;
  }
  return nullptr;
}

std::string Wording::Quoted(const std::string& text) const {
  // Counted in bytes, not characters: a name of three-byte kana is cut after twenty of them.
  constexpr std::size_t kShown = 60;
  if (text.size() <= kShown) {
    return (*this)(QUORIX_TEXT("SyncClock", "「%1」"), {text});
  }
  std::size_t cut = kShown;
  // UTF-8 continuation bytes have the form 10xxxxxx. With one ASCII letter before three-byte
  // characters, these start at bytes 1, 4, ... 58, 61; byte 60 is a continuation, so the cut moves
  // back to 58 and the split character is dropped whole. Reading text[cut] is in range because the
  // text is longer than kShown here.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
    --cut;  // not inside a character
  }
  return (*this)(QUORIX_TEXT("SyncClock", "「%1…」"), {text.substr(0, cut)});
}

std::string LookupReason(const Wording& words, platform::LookupOutcome outcome, const std::string& host,
                         std::chrono::milliseconds limit) {
  const std::string quoted = words.Quoted(host);
  switch (outcome) {
    case platform::LookupOutcome::kNoSuchName:
      return words(QUORIX_TEXT("SyncClock", "原因: %1 という名前は見つかりません\n"), {quoted});
    case platform::LookupOutcome::kNoAnswer: {
      char seconds[32];
      // %g drops trailing zeros: 5000 ms is shown as "5" and 1500 ms as "1.5".
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
      return words(QUORIX_TEXT("SyncClock", "原因: %1 を問い合わせたネームサーバが %2 秒以内に応答しませんでした\n"),
                   {quoted, seconds});
    }
    case platform::LookupOutcome::kNameServerUnreachable:
      return words(QUORIX_TEXT("SyncClock", "原因: %1 を問い合わせるネームサーバに届かないか、すぐに断られました。"
                                            "このパソコンがネットワークにつながっているか確かめてください\n"),
                   {quoted});
    case platform::LookupOutcome::kNameServerFailed:
      return words(QUORIX_TEXT("SyncClock", "原因: ネームサーバは応答しましたが、%1 については答えられませんでした "
                                            "(SERVFAIL など、ネームサーバの側の失敗です)。しばらく待ってから試すか、"
                                            "別のサーバ名を使ってください\n"),
                   {quoted});
    case platform::LookupOutcome::kNotAName:
      return words(QUORIX_TEXT("SyncClock", "原因: %1 はホスト名として使えない文字を含んでいます\n"), {quoted});
    case platform::LookupOutcome::kFailed:
    // kFound has no cause to tell; it is listed to keep the switch complete and would get the
    // general sentence below.
    case platform::LookupOutcome::kFound:
      break;
  }
  return words(QUORIX_TEXT("SyncClock", "原因: %1 を引けませんでした (名前解決の設定を確認してください)\n"), {quoted});
}

// Where the requests went, for the line after a failure that came before
// any reply.
std::string AskedLine(const Wording& words, const std::string& host,
                      const std::vector<platform::Endpoint>& destinations) {
  std::string addresses;
  for (const platform::Endpoint& destination : destinations) {
    addresses += (addresses.empty() ? "" : ", ") + platform::AddressText(destination.address);
  }
  // One port is told for the whole list, the first destination's, so the list must not be empty
  // and its endpoints are taken to share a port.
  const std::string port = std::to_string(destinations.front().port);
  // Equal when the host was itself typed as an address and is the sole destination: the shorter
  // line then avoids naming it twice.
  if (addresses != host) {
    return words(kAskedAtAddressLine, {words.Quoted(host), addresses, port});
  }
  return words(kAskedLine, {words.Quoted(host), port});
}

std::string SendFailureReason(const Wording& words, platform::SendFailure failure) {
  switch (failure) {
    case platform::SendFailure::kNoNetwork:
      return words(QUORIX_TEXT("SyncClock", "原因: サーバのネットワークへの経路がありません。"
                                            "このパソコンがネットワークにつながっているか確かめてください\n"));
    case platform::SendFailure::kHostUnreachable:
      return words(QUORIX_TEXT("SyncClock", "原因: サーバに届きません (ホストに到達できません)\n"));
    case platform::SendFailure::kNotPermitted:
      return words(QUORIX_TEXT("SyncClock", "原因: このパソコンのファイアウォールが送信を許していません\n"));
    case platform::SendFailure::kUnusableAddress:
      return words(QUORIX_TEXT("SyncClock", "原因: このパソコンからは送れないアドレスです "
                                            "(このパソコンにないアドレスファミリーか、ブロードキャスト)\n"));
    // kNone ends in the general refusal too, so this is to be called only after a send has failed.
    case platform::SendFailure::kNone:
    case platform::SendFailure::kOther:
      break;
  }
  return words(QUORIX_TEXT("SyncClock", "原因: システムが送信を断りました\n"));
}

// Why the certificate's time could not be checked, once the Roughtime
// servers were asked.
std::string RoughtimeReason(const Wording& words, const RoughtimeDetour& detour, std::size_t needed) {
  const RoughtimeVerdict& verdict = detour.verdict;
  switch (verdict.outcome) {
    case RoughtimeVerdict::Outcome::kNoServers:
      break;
    case RoughtimeVerdict::Outcome::kTooFew:
      return words(kBecauseCertificateTimeTooFewVouched, {std::to_string(verdict.valid), std::to_string(needed)});
    case RoughtimeVerdict::Outcome::kContradicted:
      // Reads two names without checking, so a kContradicted verdict must carry at least two
      // entries in contradicting.
      return words(QUORIX_TEXT("SyncClock",
                               "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。Roughtime サーバ "
                               "%1 と %2 の時刻が食い違っているため、どちらも信用できません。時計は変更しません\n"),
                   {words.Quoted(verdict.contradicting[0]), words.Quoted(verdict.contradicting[1])});
    case RoughtimeVerdict::Outcome::kAgreed: {
      const std::time_t vouched = static_cast<std::time_t>(detour.vouchedTime);
      std::tm utc{};
      // The "?" stays in the line if the vouched time cannot be broken down into a date.
      char when[32] = "?";
      if (::gmtime_r(&vouched, &utc) != nullptr) {
        std::strftime(when, sizeof when, "%Y-%m-%d %H:%M UTC", &utc);
      }
      return words(QUORIX_TEXT("SyncClock", "原因: サーバ証明書は Roughtime サーバが保証した時刻 (%1) でも有効ではありません\n"),
                   {when});
    }
  }
  // No trusted server to ask: the advice of before.
  return words(kBecauseCertificateTime);
}

// A line of a Roughtime list that was passed over, or a list not read.
std::string ListProblemLine(const Wording& words, const RoughtimeListProblem& problem) {
  if (problem.line == 0) {
    return words(QUORIX_TEXT("SyncClock", "Roughtime サーバの一覧 %1 を読めませんでした\n"), {problem.file});
  }
  return words(QUORIX_TEXT("SyncClock", "Roughtime サーバの一覧 %1 の %2 行目を読み飛ばしました: %3\n"),
               {problem.file, std::to_string(problem.line), words.Quoted(problem.text)});
}

std::string SignedSeconds(std::chrono::nanoseconds duration) {
  const auto milliseconds = std::chrono::round<std::chrono::milliseconds>(duration).count();
  // The sign is printed apart from the digits because integer division would lose it below one
  // second: -250 ms gives -250 / 1000 = 0, yet must read "-0.250". It is taken after rounding, so
  // -0.4 ms reads "+0.000".
  const long long magnitude = std::llabs(milliseconds);
  char text[48];
  std::snprintf(text, sizeof text, "%c%lld.%03lld", milliseconds < 0 ? '-' : '+', magnitude / 1000,
                magnitude % 1000);
  return text;
}

std::string BoundSeconds(std::chrono::nanoseconds bound) {
  // Rounded up, so that the bound told is never tighter than the real one: 12.1 ms becomes 13 ms,
  // "+0.013", and substr drops the plus to leave "0.013". The abs before it makes that first
  // character a plus for negative input too.
  return SignedSeconds(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::abs(bound))).substr(1);
}

// A control character as a user reads it: a pasted line end is a line
// break to them, not a code point.
const char* ControlCharacterWords(char32_t codePoint) {
  // The result is the marked source text, not yet put through a Wording.
  switch (KindOfControl(codePoint)) {
    case ControlCharacterKind::kLineBreak:
      return QUORIX_TEXT("SyncClock", "改行");
    case ControlCharacterKind::kTab:
      return QUORIX_TEXT("SyncClock", "タブ");
    case ControlCharacterKind::kOther:
      break;
  }
  return QUORIX_TEXT("SyncClock", "制御文字");
}

// Why the reply carried no time to set the clock by, in the words a user
// can act on.
std::string NoServerTimeReason(const ReceivedReply& received, const Wording& words) {
  NtpPacket reply;
  // The datagram must hold at least kSize bytes, as its length is not checked here; anything after
  // the header is ignored.
  std::copy_n(received.datagram.begin(), NtpPacket::kSize, reply.bytes.begin());
  switch (WhyUnusable(reply, received.request.transmit)) {
    case UnusableReply::kKissOfDeath: {
      const std::string code = KissCode(reply);
      // The codes with advice of their own come before the leap indicator test below, so a RATE
      // reply that also says "not synchronised" is still told as too many requests.
      if (code == "RATE") {
        return words(QUORIX_TEXT("SyncClock", "原因: 問い合わせが多すぎるとサーバに断られました (Kiss-o'-Death RATE)。"
                                              "しばらく待ってから補正してください\n"));
      }
      if (code == "DENY" || code == "RSTR") {
        return words(QUORIX_TEXT("SyncClock", "原因: このサーバはこのパソコンからの問い合わせを断っています "
                                              "(Kiss-o'-Death %1)。別のサーバを選んでください\n"),
                     {code});
      }
      // RFC 5905's INIT and STEP: a server not synchronised (yet, or again).
      if (code == "INIT" || code == "STEP" || LeapIndicator(reply) == kLeapNotSynchronised) {
        return words(kBecauseNotSynchronised);
      }
      return words(QUORIX_TEXT("SyncClock", "原因: サーバが時刻を返さずに断りました (Kiss-o'-Death %1)\n"), {code});
    }
    case UnusableReply::kUnsynchronised:
      return words(kBecauseNotSynchronised);
    case UnusableReply::kUsable:
    case UnusableReply::kNoTime:
      break;
  }
  return words(QUORIX_TEXT("SyncClock", "原因: 応答にこのパソコンで使える時刻が入っていません\n"));
}

// "A, B": the Roughtime servers whose answers agreed.
std::string VouchingServers(const RoughtimeVerdict& verdict) {
  std::string servers;
  for (const std::string& server : verdict.vouching) {
    // The names go in as they are, without Quoted; an empty vouching list gives an empty string.
    servers += (servers.empty() ? "" : ", ") + server;
  }
  return servers;
}

}  // namespace quorix::sync
