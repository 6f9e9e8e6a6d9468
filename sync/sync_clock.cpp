#include "sync_clock.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/aead.h"
#include "platform/crypto_table.h"
#include "platform/texts.h"
#include "platform/trace.h"

#include "answer_choice.h"
#include "entry_text.h"
#include "ntp_packet.h"
#include "server_exchange.h"
#include "time_conversion.h"

namespace quorix::sync {
namespace {

constexpr const char* kAtExitFailed =
    QUORIX_TEXT("SyncClock", "Error: atexit(WSACleanup)失敗\n");
constexpr const char* kStartupFailed =
    QUORIX_TEXT("SyncClock", "Error: WinSockの初期化失敗\n");
constexpr const char* kSocketFailed =
    QUORIX_TEXT("SyncClock", "Error: Socket作成失敗\n");
constexpr const char* kLookupFailed =
    QUORIX_TEXT("SyncClock", "名前の解決に失敗\n");
constexpr const char* kAddressFailed =
    QUORIX_TEXT("SyncClock", "Error: ホストアドレス取得失敗\r\n");
constexpr const char* kSendFailed =
    QUORIX_TEXT("SyncClock", "Error: サーバへの送信失敗\n");
constexpr const char* kReceiveFailed =
    QUORIX_TEXT("SyncClock", "Error: サーバからの受信失敗\n");
constexpr const char* kTimedOut =
    QUORIX_TEXT("SyncClock", "Error: タイムアウトしました\n");
constexpr const char* kNoServerTime =
    QUORIX_TEXT("SyncClock", "Error: 時刻の取得を失敗\n");
constexpr const char* kSynchronised =
    QUORIX_TEXT("SyncClock", "\r\nNTPサーバの時刻に同期しました");
constexpr const char* kSetClockFailed =
    QUORIX_TEXT("SyncClock", "\nError: 時刻の設定に失敗\n");
// Said after kSetClockFailed where the time service named its reason.
constexpr const char* kBecauseAutomaticSync =
    QUORIX_TEXT("SyncClock", "原因: 自動時刻同期が止まるのを待ちきれませんでした。もう一度補正してください\n");
constexpr const char* kBecauseNotAuthorised =
    QUORIX_TEXT("SyncClock", "原因: 認証が取り消されたか、時刻を変更する権限がありません\n");
constexpr const char* kBecauseNoTimeService =
    QUORIX_TEXT("SyncClock", "原因: システムバスに時刻サービス (org.freedesktop.timedate1) がありません\n");
constexpr const char* kBecauseNoAnswer =
    QUORIX_TEXT("SyncClock", "原因: 時刻サービスが時間内に応答しませんでした\n");
// Where the system keeps the clock itself.
constexpr const char* kKeptBySystem =
    QUORIX_TEXT("SyncClock", "時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます\n");
constexpr const char* kLeftToSystem =
    QUORIX_TEXT("SyncClock", "補正しませんでした。時計は自動時刻同期に任せたままです\n");
constexpr const char* kStepCancelled =
    QUORIX_TEXT("SyncClock", "補正を取りやめました (ウィンドウが閉じられました)\n");
constexpr const char* kAutomaticSyncLeftOff =
    QUORIX_TEXT("SyncClock", "Error: 自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で"
                             "時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)\n");
// Where a long question's fresh measurement did not bear the first out.
constexpr const char* kRemeasureFailed =
    QUORIX_TEXT("SyncClock", "Error: 時刻を測り直せなかったため、時計は変更しません\n");
constexpr const char* kRemeasuredOtherwise =
    QUORIX_TEXT("SyncClock", "Error: 測り直したずれ (%2 秒) が最初のずれ (%1 秒) と食い違うため、時計は変更しません。"
                             "その間に時計が合わせられたかもしれません\n");
// Where the step failed after the pause: the system keeps the clock again.
constexpr const char* kAutomaticSyncBackOn =
    QUORIX_TEXT("SyncClock", "自動時刻同期は有効に戻しました\n");
// What was asked, after a failure before the reply.
constexpr const char* kBecauseNoEntry =
    QUORIX_TEXT("SyncClock", "原因: サーバ名が入力されていません\n");
// An nts:// entry's outcomes beyond those of every attempt.
constexpr const char* kNtsKeyExchangeFailed =
    QUORIX_TEXT("SyncClock", "Error: NTS の鍵交換に失敗\n");
constexpr const char* kNtsReplyUnusable =
    QUORIX_TEXT("SyncClock", "Error: NTS で認証できる応答がありません\n");
constexpr const char* kBecauseBadNtsEntry =
    QUORIX_TEXT("SyncClock", "原因: nts://ホスト名 か nts://ホスト名:ポート の形で入力してください (IPv6 アドレスは [ ] で囲みます)\n");
constexpr const char* kBecauseUntrustedIssuer =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書の発行者が信頼されていません\n");
constexpr const char* kBecauseWrongName =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書は別の名前のものです\n");
constexpr const char* kBecauseCertificateTime =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません。"
    "一度だけ nts:// を付けずにサーバ名を入れて補正し、それからもう一度試してください\n");
constexpr const char* kBecauseNoKeyExchangeConnection =
    QUORIX_TEXT("SyncClock", "原因: 鍵交換のポートに接続できません\n");
constexpr const char* kBecauseKeyExchangeTimedOut =
    QUORIX_TEXT("SyncClock", "原因: 鍵交換が時間内に終わりませんでした\n");
constexpr const char* kBecauseKeyExchangeRefused =
    QUORIX_TEXT("SyncClock", "原因: サーバが鍵交換を断りました\n");
constexpr const char* kBecauseNoCommonAlgorithm =
    QUORIX_TEXT("SyncClock", "原因: サーバと共通のプロトコルか暗号方式がありません\n");
constexpr const char* kBecauseBadKeyExchange =
    QUORIX_TEXT("SyncClock", "原因: サーバの鍵交換の応答が正しくありません\n");
constexpr const char* kBecauseNotAuthenticated =
    QUORIX_TEXT("SyncClock", "原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)\n");
constexpr const char* kBecauseNtsRefusal =
    QUORIX_TEXT("SyncClock", "原因: サーバが NTS の要求を断りました (NTSN)\n");
// Where the certificate's time was checked with Roughtime servers instead.
constexpr const char* kBecauseCertificateTimeTooFewVouched =
    QUORIX_TEXT("SyncClock",
                "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時刻を確かめる Roughtime サーバから"
                "正しく署名された応答が %1 件しかありません (%2 件必要)。時計は変更しません\n");
// Where several addresses answered and did not agree.
constexpr const char* kNoAgreement =
    QUORIX_TEXT("SyncClock", "Error: サーバのアドレスごとの時刻が一致しません\n");
constexpr const char* kBecauseNoMajority =
    QUORIX_TEXT("SyncClock", "原因: 応答したアドレスの過半数が一致する時刻がないため、時計は変更しません: %1\n");
// The NTS answer against the time the Roughtime servers vouched for.
constexpr const char* kNtsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "Error: NTS サーバの時刻が Roughtime サーバの保証した時刻と一致しません\n");
constexpr const char* kBecauseNtsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "原因: NTS サーバ %1 の時刻のずれは %2 秒、Roughtime サーバ (%3) が保証したずれは %4 秒から %5 秒です。"
                "時計は変更しません\n");
// "127.0.0.11 (+5.000 秒)", as the lines above list the addresses.
constexpr const char* kAddressWithOffset = QUORIX_TEXT("SyncClock", "%1 (%2 秒)");

// What came instead of the answer, said after a timeout.
constexpr const char* kBecauseOnlyFromElsewhere =
    QUORIX_TEXT("SyncClock", "原因: 問い合わせ先ではないアドレスからの応答だけが届きました\n");
constexpr const char* kBecauseOnlyOtherAnswers =
    QUORIX_TEXT("SyncClock", "原因: この要求への応答ではないデータグラムだけが届きました\n");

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
      return kBecauseNoKeyExchangeConnection;
    case NtsFailure::kTimedOut:
      return kBecauseKeyExchangeTimedOut;
    case NtsFailure::kRefused:
      return kBecauseKeyExchangeRefused;
    case NtsFailure::kNoCommonProtocol:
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
    case platform::ClockStep::kNoTimeService:
      return kBecauseNoTimeService;
    case platform::ClockStep::kNoAnswer:
      return kBecauseNoAnswer;
    case platform::ClockStep::kStepped:
    case platform::ClockStep::kFailed:
    case platform::ClockStep::kCancelled:
      break;
  }
  return nullptr;
}

// The log's words in the user's language, and the patterns filled in.
class Wording {
 public:
  explicit Wording(const platform::Translate& translate) : translate_(translate) {}
  std::string operator()(const char* text) const { return translate_("SyncClock", text); }
  std::string operator()(const char* pattern, std::initializer_list<std::string_view> arguments) const {
    return platform::FillIn(translate_("SyncClock", pattern), arguments);
  }

  // The text as a log line quotes it: a long one cut, so that the line
  // stays readable.
  std::string Quoted(const std::string& text) const {
    constexpr std::size_t kShown = 60;
    if (text.size() <= kShown) {
      return (*this)(QUORIX_TEXT("SyncClock", "「%1」"), {text});
    }
    std::size_t cut = kShown;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
      --cut;  // not inside a character
    }
    return (*this)(QUORIX_TEXT("SyncClock", "「%1…」"), {text.substr(0, cut)});
  }

 private:
  const platform::Translate& translate_;
};

std::string LookupReason(const Wording& words, platform::LookupOutcome outcome, const std::string& host,
                         std::chrono::milliseconds limit) {
  const std::string quoted = words.Quoted(host);
  switch (outcome) {
    case platform::LookupOutcome::kNoSuchName:
      return words(QUORIX_TEXT("SyncClock", "原因: %1 という名前は見つかりません\n"), {quoted});
    case platform::LookupOutcome::kNoAnswer: {
      char seconds[32];
      std::snprintf(seconds, sizeof seconds, "%g", static_cast<double>(limit.count()) / 1000.0);
      return words(QUORIX_TEXT("SyncClock", "原因: %1 を問い合わせたネームサーバが %2 秒以内に応答しませんでした\n"),
                   {quoted, seconds});
    }
    case platform::LookupOutcome::kNotAName:
      return words(QUORIX_TEXT("SyncClock", "原因: %1 はホスト名として使えない文字を含んでいます\n"), {quoted});
    case platform::LookupOutcome::kFailed:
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
  const std::string port = std::to_string(destinations.front().port);
  if (addresses != host) {
    return words(kAskedAtAddressLine, {words.Quoted(host), addresses, port});
  }
  return words(kAskedLine, {words.Quoted(host), port});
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
      return words(QUORIX_TEXT("SyncClock",
                               "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。Roughtime サーバ "
                               "%1 と %2 の時刻が食い違っているため、どちらも信用できません。時計は変更しません\n"),
                   {words.Quoted(verdict.contradicting[0]), words.Quoted(verdict.contradicting[1])});
    case RoughtimeVerdict::Outcome::kAgreed: {
      const std::time_t vouched = static_cast<std::time_t>(detour.vouchedTime);
      std::tm utc{};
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

// The layer is released on every way out, including an exception from the
// log sink.
class LayerRelease {
 public:
  explicit LayerRelease(platform::SocketApi& sockets) : sockets_(sockets) {}
  ~LayerRelease() { sockets_.Cleanup(); }
  LayerRelease(const LayerRelease&) = delete;
  LayerRelease& operator=(const LayerRelease&) = delete;

 private:
  platform::SocketApi& sockets_;
};

}  // namespace

std::string SignedSeconds(std::chrono::nanoseconds duration) {
  const auto milliseconds = std::chrono::round<std::chrono::milliseconds>(duration).count();
  const long long magnitude = std::llabs(milliseconds);
  char text[48];
  std::snprintf(text, sizeof text, "%c%lld.%03lld", milliseconds < 0 ? '-' : '+', magnitude / 1000,
                magnitude % 1000);
  return text;
}

std::string MeasurementLine(platform::ClockOffset offset, std::chrono::nanoseconds roundTrip,
                            const std::string& address, const platform::Translate& translate) {
  // The round trip has no sign to show.
  return platform::FillIn(
      translate("SyncClock", kMeasurementLine),
      {SignedSeconds(offset), SignedSeconds(roundTrip).substr(1), address});
}

namespace {

// A control character as a user reads it: a pasted line end is a line
// break to them, not a code point.
const char* ControlCharacterWords(char32_t codePoint) {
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

// The entry read: what cannot be a host name is said before anything is
// asked. False when the attempt ends here.
bool CheckEntry(const std::string& entry, const Wording& words, const LogSink& log) {
  // A text that does not fit, or that holds a control character (a
  // terminator among them, which would cut it short), names a host other
  // than the one typed; it must never be looked up as such.
  const std::optional<char32_t> control = FirstControlCharacter(entry);
  if (!entry.empty() && entry.size() <= kHostTextCapacity && !control) {
    return true;
  }
  log(words(kLookupFailed));
  if (entry.empty()) {
    log(words(kBecauseNoEntry));
  } else if (control) {
    log(words(QUORIX_TEXT("SyncClock", "原因: サーバ名に%1 (%2) が含まれています\n"),
              {words(ControlCharacterWords(*control)), CodePointName(*control)}));
  } else {
    log(words(QUORIX_TEXT("SyncClock", "原因: %1 は長すぎます (%2 バイト、%3 バイトまで)\n"),
              {words.Quoted(entry), std::to_string(entry.size()), std::to_string(kHostTextCapacity)}));
  }
  return false;
}

// The server to ask: the name typed, or the NTP server an nts:// entry's
// key exchange named.
struct ServerToAsk {
  std::string name;
  std::uint16_t port = 0;
};

// The authenticated path: keys agreed with the key-exchange server, which
// also names the NTP server to ask. It never falls back to plain SNTP. No
// result when the attempt ends here.
std::optional<ServerToAsk> StartAuthentication(const std::string& entry, const SyncServices& services,
                                               const SyncSettings& settings, const Wording& words,
                                               const LogSink& log, std::optional<AuthenticatedTime>& nts,
                                               RoughtimeDetour& detour) {
  const auto ntsEntry = ParseNtsEntry(entry);
  if (!ntsEntry) {
    log(words(kNtsKeyExchangeFailed));
    log(words(kBecauseBadNtsEntry));
    return std::nullopt;
  }
  const AuthenticationServices authentication{services.exchangeOverTls, services.sockets, services.readClock,
                                              services.roughtimeServers, services.cancelled};
  auto started = AuthenticatedTime::Start(
      *ntsEntry, authentication, {{settings.keyExchangeTimeLimit, settings.lookupTimeLimit}, settings.roughtime},
      detour);
  for (const RoughtimeListProblem& problem : detour.listProblems) {
    log(ListProblemLine(words, problem));
  }
  if (const auto* failure = std::get_if<AuthenticationFailure>(&started)) {
    if (failure->failure == NtsFailure::kLookupFailed) {
      log(words(kLookupFailed));
      log(LookupReason(words, failure->lookup, ntsEntry->host, settings.lookupTimeLimit));
    } else {
      log(words(kNtsKeyExchangeFailed));
      if (failure->failure == NtsFailure::kNotValidNow && detour.taken) {
        log(RoughtimeReason(words, detour, settings.roughtime.answersNeeded));
      } else if (failure->failure == NtsFailure::kNoLibrary) {
        log(words(QUORIX_TEXT("SyncClock", "原因: 認証に使うライブラリを読み込めませんでした (%1)\n"),
                  {platform::CryptoLoadError()}));
      } else {
        log(words(ReasonFor(failure->failure)));
      }
    }
    return std::nullopt;
  }
  nts.emplace(std::move(std::get<AuthenticatedTime>(started)));
  // Where the key-exchange server names no NTP server, the request goes
  // to the address the keys were agreed with (RFC 8915, 4.1.7): a fresh
  // lookup could give another address, of a family it does not serve.
  const auto& named = nts->agreement().server;
  const std::string name = !named ? platform::AddressText(nts->agreement().keyExchangeAddress)
                           : named->size() <= kHostTextCapacity ? *named
                                                                 : std::string();
  return ServerToAsk{name, nts->agreement().port.value_or(settings.serverPort)};
}

// A request of plain SNTP or of NTS, and how its answer is told.
RequestProtocol ProtocolFor(const std::optional<AuthenticatedTime>& nts, const SyncServices& services) {
  RequestProtocol protocol;
  protocol.makeRequest = [&nts, &services]() -> std::optional<OutgoingRequest> {
    // Only the server that got this request can name its value in the
    // reply, so a datagram forged from the server's address is told from
    // the answer.
    std::uint64_t nonce = services.requestNonce();
    if (nonce == 0) {
      nonce = 1;  // a zero transmit timestamp would match a reply that echoes nothing
    }
    const NtpTimestamp transmit{static_cast<std::uint32_t>(nonce >> 32), static_cast<std::uint32_t>(nonce)};
    const NtpPacket header = BuildRequest(transmit);
    if (!nts) {
      return OutgoingRequest{Bytes(header.bytes.begin(), header.bytes.end()), transmit, {}};
    }
    // NTS's request names itself with a Unique Identifier that its reply
    // must carry back, beside the cookie and the authenticator.
    auto sealed = nts->Seal(header);
    if (!sealed) {
      return std::nullopt;
    }
    return OutgoingRequest{std::move(sealed->bytes), transmit, std::move(sealed->uniqueId)};
  };
  protocol.check = [&nts](const OutgoingRequest& request, std::span<const std::uint8_t> datagram) -> DatagramCheck {
    // A short reply would leave the timestamp made of the buffer's zeros.
    if (datagram.size() < NtpPacket::kSize) {
      return {DatagramVerdict::kPassedOver, kBecauseOnlyOtherAnswers};
    }
    if (nts) {
      const auto failure = nts->Open(datagram, request.uniqueId);
      if (failure == NtsFailure::kNtsRefusal) {
        return {DatagramVerdict::kRefusal};  // the server's own answer: no time
      }
      if (failure) {
        return {DatagramVerdict::kPassedOver, ReasonFor(*failure)};
      }
      return {DatagramVerdict::kAnswer};
    }
    if (!AnswersRequest(datagram, request.transmit)) {
      return {DatagramVerdict::kPassedOver, kBecauseOnlyOtherAnswers};
    }
    return {DatagramVerdict::kAnswer};
  };
  return protocol;
}

// An answer that carries a time to set the clock by.
struct UsableAnswer {
  const AddressExchange* from = nullptr;
  NtpPacket reply;
  ExchangeTimes times;
  AnswerSample sample;
  std::tm serverLocal{};
};

// A refusal (Kiss-o'-Death), an unsynchronised server, or a time that
// cannot be shown carries no time to set the clock by.
std::optional<UsableAnswer> UsableAnswerOf(const AddressExchange& address) {
  if (!address.reply || address.reply->refusal) {
    return std::nullopt;
  }
  const ReceivedReply& received = *address.reply;
  UsableAnswer answer;
  answer.from = &address;
  std::copy_n(received.datagram.begin(), NtpPacket::kSize, answer.reply.bytes.begin());
  const NtpTimestamp transmit = ReadTransmitTimestamp(answer.reply);
  if (!IsUsableReply(answer.reply, received.request.transmit)) {
    return std::nullopt;
  }
  const auto serverLocal = platform::LocalTime(ServerTimeValue(transmit.seconds));
  if (!serverLocal) {
    return std::nullopt;
  }
  answer.serverLocal = *serverLocal;
  // The clock is stepped by the offset, which takes the network's delay
  // out; local civil time is for the log alone.
  answer.times = {received.requestSent, ReadReceiveTimestamp(answer.reply), transmit, received.replyArrived};
  answer.sample = {ClockOffsetOf(answer.times), RoundTripOf(answer.times), ServerErrorOf(answer.reply)};
  return answer;
}

std::vector<UsableAnswer> UsableAnswersOf(const std::vector<AddressExchange>& addresses) {
  std::vector<UsableAnswer> answers;
  for (const AddressExchange& address : addresses) {
    if (auto answer = UsableAnswerOf(address)) {
      answers.push_back(std::move(*answer));
    }
  }
  return answers;
}

std::vector<AnswerSample> SamplesOf(const std::vector<UsableAnswer>& answers) {
  std::vector<AnswerSample> samples;
  for (const UsableAnswer& answer : answers) {
    samples.push_back(answer.sample);
  }
  return samples;
}

constexpr const char* kBecauseNotSynchronised =
    QUORIX_TEXT("SyncClock", "原因: サーバ自身の時計が同期していません\n");

// Why the reply carried no time to set the clock by, in the words a user
// can act on.
std::string NoServerTimeReason(const ReceivedReply& received, const Wording& words) {
  NtpPacket reply;
  std::copy_n(received.datagram.begin(), NtpPacket::kSize, reply.bytes.begin());
  switch (WhyUnusable(reply, received.request.transmit)) {
    case UnusableReply::kKissOfDeath: {
      const std::string code = KissCode(reply);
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

// The failure of an exchange that brought no usable answer.
void ReportNoAnswer(const ServerExchange& exchange, const std::vector<platform::Endpoint>& destinations,
                    const std::string& askedName, const Wording& words, const LogSink& log) {
  switch (exchange.outcome) {
    case ServerExchange::Outcome::kNoRequest:
      log(words(kSendFailed));
      return;
    case ServerExchange::Outcome::kNotSent:
      log(words(kSendFailed));
      log(AskedLine(words, askedName, destinations));
      return;
    case ServerExchange::Outcome::kWaitFailed:
      log(words(kReceiveFailed));
      log(AskedLine(words, askedName, destinations));
      return;
    case ServerExchange::Outcome::kDone:
      break;
  }
  const bool anyReply = std::any_of(exchange.addresses.begin(), exchange.addresses.end(),
                                    [](const AddressExchange& address) { return address.reply.has_value(); });
  if (!anyReply) {
    log(words(kTimedOut));
    std::vector<platform::Endpoint> asked;
    for (const AddressExchange& address : exchange.addresses) {
      asked.push_back(address.endpoint);
    }
    log(AskedLine(words, askedName, asked));
    if (exchange.lastPassedOver != nullptr) {
      log(words(exchange.lastPassedOver));
    } else if (exchange.fromElsewhere > 0) {
      log(words(kBecauseOnlyFromElsewhere));
    }
    return;
  }
  const bool refused = std::any_of(exchange.addresses.begin(), exchange.addresses.end(),
                                   [](const AddressExchange& address) { return address.reply && address.reply->refusal; });
  if (refused) {
    log(words(kNtsReplyUnusable));
    log(words(ReasonFor(NtsFailure::kNtsRefusal)));
    return;
  }
  log(words(kNoServerTime));
  for (const AddressExchange& address : exchange.addresses) {
    if (address.reply) {
      log(NoServerTimeReason(*address.reply, words));
      return;
    }
  }
}

// "127.0.0.11 (+5.000 秒), 127.0.0.12 (-0.001 秒)"
std::string AddressesWithOffsets(const Wording& words, const std::vector<UsableAnswer>& answers,
                                 const std::vector<std::size_t>& which) {
  std::string listed;
  for (const std::size_t i : which) {
    listed += (listed.empty() ? "" : ", ") +
              words(kAddressWithOffset,
                    {platform::AddressText(answers[i].from->endpoint.address), SignedSeconds(answers[i].sample.offset)});
  }
  return listed;
}

// The outcome of the choice, in the log: the chosen answer's two time
// lines and measurement, and the addresses outside the majority. No result
// where no majority agreed.
std::optional<std::size_t> ReportChoice(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                        const SyncServices& services,
                                        const Wording& words, const LogSink& log) {
  const std::vector<AnswerSample> samples = SamplesOf(answers);
  const AnswerChoice choice = ChooseAnswer(samples);
  if (!choice.chosen) {
    std::vector<std::size_t> all(answers.size());
    for (std::size_t i = 0; i < all.size(); ++i) {
      all[i] = i;
    }
    log(words(kNoAgreement));
    log(words(kBecauseNoMajority, {AddressesWithOffsets(words, answers, all)}));
    return std::nullopt;
  }
  const UsableAnswer& chosen = answers[*choice.chosen];
  // The computer's time as the chosen reply found it.
  const platform::TimeValue computerTime =
      std::chrono::floor<std::chrono::seconds>(chosen.times.replyArrived.time_since_epoch()).count();
  log(words(kLocalTimeLine, {platform::TimeLineText(computerTime)}));
  log(words(kServerTimeLine, {platform::FormatTimeLine(chosen.serverLocal)}));
  const std::string answered = platform::AddressText(chosen.from->endpoint.address);
  std::string measurement = MeasurementLine(chosen.sample.offset, chosen.sample.roundTrip, answered, services.translate);
  if (exchange.addresses.size() > 1) {
    const auto replied = std::count_if(exchange.addresses.begin(), exchange.addresses.end(),
                                       [](const AddressExchange& address) { return address.reply.has_value(); });
    measurement = words(kAgreementLine, {measurement.substr(0, measurement.size() - 1),
                                         std::to_string(exchange.addresses.size()), std::to_string(replied),
                                         std::to_string(choice.survivors.size())});
  }
  log(measurement);
  std::vector<std::size_t> outside;
  for (std::size_t i = 0; i < answers.size(); ++i) {
    if (std::find(choice.survivors.begin(), choice.survivors.end(), i) == choice.survivors.end()) {
      outside.push_back(i);
    }
  }
  if (!outside.empty()) {
    log(words(kOutsideMajorityLine, {AddressesWithOffsets(words, answers, outside)}));
  }
  return choice.chosen;
}

// "A, B": the Roughtime servers whose answers agreed.
std::string VouchingServers(const RoughtimeVerdict& verdict) {
  std::string servers;
  for (const std::string& server : verdict.vouching) {
    servers += (servers.empty() ? "" : ", ") + server;
  }
  return servers;
}

// Where Roughtime servers vouched for the time the certificate was checked
// at, the NTS answer must fall within what they vouched for: two
// independent sources that must agree, or nothing is set.
bool AgreesWithRoughtime(const UsableAnswer& chosen, const RoughtimeDetour& detour, const Wording& words,
                         const LogSink& log) {
  const RoughtimeVerdict& verdict = detour.verdict;
  if (!detour.taken || verdict.outcome != RoughtimeVerdict::Outcome::kAgreed) {
    return true;
  }
  const platform::ClockOffset offset = chosen.sample.offset;
  if (verdict.earliest <= offset && offset <= verdict.latest) {
    return true;
  }
  log(words(kNtsAgainstRoughtime));
  log(words(kBecauseNtsAgainstRoughtime,
            {platform::AddressText(chosen.from->endpoint.address), SignedSeconds(offset), VouchingServers(verdict),
             SignedSeconds(verdict.earliest), SignedSeconds(verdict.latest)}));
  return false;
}

// Measures the chosen address's offset once more, for a step asked about
// long ago; none when no usable answer came.
using Remeasure = std::function<std::optional<UsableAnswer>()>;

// The outcome: the clock stepped by the offset, or left to the system
// where it keeps the clock itself and the user does not consent.
void StepTheClock(const UsableAnswer& measured, StepQuestion question, const Remeasure& remeasure,
                  const SyncServices& services, const SyncSettings& settings, const Wording& words,
                  const LogSink& log) {
  const auto say = [&log, &words](const char* message) { log(words(message)); };
  platform::ClockOffset offset = measured.sample.offset;
  // Nothing is handed over once the user has asked to close.
  if (services.cancelled()) {
    say(kStepCancelled);
    return;
  }
  const platform::ClockStep step = services.stepClock(offset);
  if (step == platform::ClockStep::kStepped) {
    say(kSynchronised);
    return;
  }
  if (step == platform::ClockStep::kAutomaticSyncEnabled) {
    // The system keeps this clock itself. A small offset is its to correct;
    // a large one is set now only if the user says so, with automatic
    // synchronisation paused for the one step.
    if (std::chrono::abs(offset) < settings.smallOffset) {
      say(kKeptBySystem);
      return;
    }
    question.systemSynchronised = services.systemClockSynchronised && services.systemClockSynchronised();
    const auto asked = std::chrono::steady_clock::now();
    const bool consent = services.confirmPausingAutomaticSync && !services.cancelled() &&
                         services.confirmPausingAutomaticSync(question);
    if (services.cancelled()) {
      say(kStepCancelled);
      return;
    }
    if (!consent) {
      say(kLeftToSystem);
      return;
    }
    // A question long open: the clock may have moved meanwhile (the
    // system's own synchronisation was still on), so the step is measured
    // anew, and taken only where the two measurements agree.
    if (std::chrono::steady_clock::now() - asked > settings.remeasureAfter) {
      const std::optional<UsableAnswer> again = remeasure();
      if (!again) {
        say(kRemeasureFailed);
        return;
      }
      log(MeasurementLine(again->sample.offset, again->sample.roundTrip,
                          platform::AddressText(again->from->endpoint.address), services.translate));
      const OffsetInterval before = IntervalOf(measured.sample);
      const OffsetInterval now = IntervalOf(again->sample);
      if (before.latest < now.earliest || now.latest < before.earliest) {
        log(words(kRemeasuredOtherwise, {SignedSeconds(measured.sample.offset), SignedSeconds(again->sample.offset)}));
        return;
      }
      offset = again->sample.offset;
      if (services.cancelled()) {
        say(kStepCancelled);
        return;
      }
    }
    const platform::PausedStep paused = services.stepClockPausingAutomaticSync(
        offset, [&services] { return !services.cancelled(); });
    if (paused.step == platform::ClockStep::kStepped) {
      say(kSynchronised);
    } else if (paused.step == platform::ClockStep::kCancelled) {
      say(kStepCancelled);
    } else {
      say(kSetClockFailed);
      if (const char* reason = ReasonFor(paused.step); reason != nullptr) {
        say(reason);
      }
      if (paused.automaticSyncOn) {
        say(kAutomaticSyncBackOn);
      }
    }
    if (!paused.automaticSyncOn) {
      say(kAutomaticSyncLeftOff);
    }
    return;
  }
  say(kSetClockFailed);
  if (const char* reason = ReasonFor(step); reason != nullptr) {
    say(reason);
  }
}

}  // namespace

void SyncClock(const std::string& entryText, const LogSink& log, const SyncServices& services,
               const SyncSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  const Wording words(services.translate);
  const auto say = [&log, &words](const char* message) { log(words(message)); };

  // The entry as the user meant it: blanks around it and full-width forms
  // are not part of a name.
  const std::string entry = NormaliseEntry(entryText);

  const bool started = sockets.Startup();
  LayerRelease release(sockets);
  if (!sockets.RegisterCleanupAtExit()) {
    say(kAtExitFailed);
    return;
  }
  if (!started) {
    say(kStartupFailed);
    return;
  }
  platform::OwnedUdpSocket attemptSocket(sockets);
  if (attemptSocket.handle() == platform::kInvalidSocket) {
    say(kSocketFailed);
    return;
  }
  if (!sockets.Bind(attemptSocket.handle(), settings.localPort)) {
    // Not fatal: the system picks a port at the first send.
    say(kBindFailedLine);
  }
  if (!CheckEntry(entry, words, log)) {
    return;
  }

  std::optional<AuthenticatedTime> nts;
  RoughtimeDetour detour;
  ServerToAsk server{entry, settings.serverPort};
  if (IsNtsEntry(entry)) {
    const auto named = StartAuthentication(entry, services, settings, words, log, nts, detour);
    if (!named) {
      return;
    }
    server = *named;
  }

  platform::Trace("lookup-started");
  const Destinations destinations =
      LookUpDestinations(sockets, server.name, server.port, settings.lookupTimeLimit, settings.mostAddresses);
  platform::Trace("lookup-ended");
  if (destinations.lookup != platform::LookupOutcome::kFound ||
      (destinations.endpoints.empty() && !destinations.unresolved)) {
    say(kLookupFailed);
    log(LookupReason(words, destinations.lookup, server.name, settings.lookupTimeLimit));
    return;
  }
  if (destinations.endpoints.empty()) {
    say(kAddressFailed);
    log(AskedLine(words, server.name, {*destinations.unresolved}));
    return;
  }

  const ServerExchange exchange = ExchangeWithEveryAddress(
      attemptSocket.handle(), destinations.endpoints, ProtocolFor(nts, services), {&sockets, services.readClock},
      [](const std::vector<AddressExchange>& addresses) {
        return AnswersSettle(SamplesOf(UsableAnswersOf(addresses)), addresses.size());
      },
      {settings.replyTimeLimit, settings.retryAfter});
  attemptSocket.Close();
  platform::Trace("exchange-ended");
  const std::vector<UsableAnswer> answers = UsableAnswersOf(exchange.addresses);
  if (answers.empty()) {
    ReportNoAnswer(exchange, destinations.endpoints, server.name, words, log);
    return;
  }

  const auto chosen = ReportChoice(answers, exchange, services, words, log);
  if (!chosen) {
    return;
  }
  const UsableAnswer& answer = answers[*chosen];
  if (nts) {
    log(words(kNtsAuthenticatedLine, {nts->agreement().keyExchangeHost}));
    if (detour.taken) {
      log(words(kVouchedByRoughtimeLine, {VouchingServers(detour.verdict)}));
    }
    if (!AgreesWithRoughtime(answer, detour, words, log)) {
      return;
    }
  }
  // The fresh measurement a long question asks for, with the address that
  // gave the chosen answer; its answer points into remeasured.
  const RequestProtocol protocol = ProtocolFor(nts, services);
  ServerExchange remeasured;
  const Remeasure remeasure = [&]() -> std::optional<UsableAnswer> {
    platform::OwnedUdpSocket socket(sockets);
    if (socket.handle() == platform::kInvalidSocket) {
      return std::nullopt;
    }
    (void)sockets.Bind(socket.handle(), settings.localPort);
    remeasured = ExchangeWithEveryAddress(socket.handle(), {answer.from->endpoint}, protocol,
                                          {&sockets, services.readClock}, {},
                                          {settings.replyTimeLimit, settings.retryAfter});
    auto again = UsableAnswersOf(remeasured.addresses);
    return again.empty() ? std::nullopt : std::optional(std::move(again.front()));
  };
  StepTheClock(answer, {answer.sample.offset, server.name, platform::AddressText(answer.from->endpoint.address)},
               remeasure, services, settings, words, log);
}

}  // namespace quorix::sync
