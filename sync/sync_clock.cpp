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

#include "entry_text.h"
#include "ntp_packet.h"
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
    QUORIX_TEXT("SyncClock", "Error: 自動時刻同期を有効に戻せませんでした。timedatectl set-ntp true で有効にしてください\n");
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

// A datagram larger than any reply: an NTS reply brings new cookies.
constexpr std::size_t kReceiveBytes = 2048;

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

// Where a request went, for the line after a failure that came before any
// reply.
std::string AskedLine(const Wording& words, const std::string& host, const platform::Endpoint& destination) {
  const std::string address = platform::AddressText(destination.address);
  const std::string port = std::to_string(destination.port);
  if (address != host) {
    return words(kAskedAtAddressLine, {words.Quoted(host), address, port});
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

void SyncClock(const std::string& entryText, const LogSink& log, const SyncServices& services,
               const SyncSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  const Wording words(services.translate);
  const auto say = [&log, &words](const char* message) { log(words(message)); };

  // The entry as the user meant it: blanks around it and full-width forms
  // are not part of a name.
  const std::string entry = NormaliseEntry(entryText);
  // A text that does not fit, or that holds a control character (a
  // terminator among them, which would cut it short), names a host other
  // than the one typed; it must never be looked up as such.
  const std::optional<char32_t> control = FirstControlCharacter(entry);
  const bool hostTextFits = entry.size() <= kHostTextCapacity && !control;
  std::string hostText = hostTextFits ? entry : std::string();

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
  const platform::SocketHandle socket = attemptSocket.handle();
  if (socket == platform::kInvalidSocket) {
    say(kSocketFailed);
    return;
  }
  if (!sockets.Bind(socket, settings.localPort)) {
    // Not fatal: the system picks a port at the first send.
    say(kBindFailedLine);
  }

  // What cannot be a host name is said before anything is asked.
  if (entry.empty() || !hostTextFits) {
    say(kLookupFailed);
    if (entry.empty()) {
      say(kBecauseNoEntry);
    } else if (control) {
      log(words(QUORIX_TEXT("SyncClock", "原因: サーバ名に制御文字 (%1) が含まれています\n"), {CodePointName(*control)}));
    } else {
      log(words(QUORIX_TEXT("SyncClock", "原因: %1 は長すぎます (%2 バイト、%3 バイトまで)\n"),
                {words.Quoted(entry), std::to_string(entry.size()), std::to_string(kHostTextCapacity)}));
    }
    return;
  }

  // An nts:// entry agrees keys with its key-exchange server first, which
  // also names the NTP server to ask. It never falls back to plain SNTP.
  std::optional<AuthenticatedTime> nts;
  RoughtimeDetour detour;
  std::uint16_t serverPort = settings.serverPort;
  if (IsNtsEntry(entry)) {
    const auto ntsEntry = ParseNtsEntry(entry);
    if (!ntsEntry) {
      say(kNtsKeyExchangeFailed);
      say(kBecauseBadNtsEntry);
      return;
    }
    const AuthenticationServices authentication{services.exchangeOverTls, &sockets, services.readClock,
                                                services.roughtimeServers, services.cancelled};
    auto started = AuthenticatedTime::Start(
        *ntsEntry, authentication,
        {{settings.keyExchangeTimeLimit, settings.lookupTimeLimit}, settings.roughtime}, detour);
    for (const RoughtimeListProblem& problem : detour.listProblems) {
      log(ListProblemLine(words, problem));
    }
    if (const auto* failure = std::get_if<AuthenticationFailure>(&started)) {
      if (failure->failure == NtsFailure::kLookupFailed) {
        say(kLookupFailed);
        log(LookupReason(words, failure->lookup, ntsEntry->host, settings.lookupTimeLimit));
      } else {
        say(kNtsKeyExchangeFailed);
        if (failure->failure == NtsFailure::kNotValidNow && detour.taken) {
          log(RoughtimeReason(words, detour, settings.roughtime.answersNeeded));
        } else if (failure->failure == NtsFailure::kNoLibrary) {
          log(words(QUORIX_TEXT("SyncClock", "原因: 認証に使うライブラリを読み込めませんでした (%1)\n"),
                    {platform::CryptoLoadError()}));
        } else {
          say(ReasonFor(failure->failure));
        }
      }
      return;
    }
    nts.emplace(std::move(std::get<AuthenticatedTime>(started)));
    // Where the key-exchange server names no NTP server, the request goes
    // to the address the keys were agreed with (RFC 8915, 4.1.7): a fresh
    // lookup could give another address, of a family it does not serve.
    const auto& named = nts->agreement().server;
    hostText = !named ? platform::AddressText(nts->agreement().keyExchangeAddress)
               : named->size() <= kHostTextCapacity ? *named
                                                     : std::string();
    serverPort = nts->agreement().port.value_or(settings.serverPort);
  }

  const std::string askedName = hostText;
  const platform::HostLookup lookup =
      hostText.empty() ? platform::HostLookup{platform::LookupOutcome::kNotAName, {}}
                       : sockets.LookupHost(hostText, settings.lookupTimeLimit);
  if (lookup.outcome != platform::LookupOutcome::kFound || lookup.addresses.empty()) {
    say(kLookupFailed);
    log(LookupReason(words, lookup.outcome, askedName, settings.lookupTimeLimit));
    return;
  }
  const std::vector<platform::IpAddress>& found = lookup.addresses;

  // Only the server that got this request can name its value in the reply,
  // so a datagram forged from the server's address is told from the answer.
  std::uint64_t nonce = services.requestNonce();
  if (nonce == 0) {
    nonce = 1;  // a zero transmit timestamp would match a reply that echoes nothing
  }
  const NtpTimestamp requestTransmit{static_cast<std::uint32_t>(nonce >> 32),
                                     static_cast<std::uint32_t>(nonce)};
  const NtpPacket header = BuildRequest(requestTransmit);
  Bytes request(header.bytes.begin(), header.bytes.end());
  // NTS's request names itself with a Unique Identifier that its reply
  // must carry back, beside the cookie and the authenticator.
  if (nts) {
    auto authenticated = nts->Seal(header);
    if (!authenticated) {
      say(kSendFailed);
      return;
    }
    request = std::move(*authenticated);
  }

  // The addresses in the order the system prefers, until one takes the
  // request: one this machine has no route to, or whose family it lacks,
  // refuses it at once, and the next is tried. The wait is for the address
  // the request went to.
  std::optional<platform::Endpoint> destination;
  // T1 stays on this side: the request's transmit field carries the nonce.
  // The kernel's departure stamp is better where there is one: a read just
  // before the send also counts the time this thread may wait to run, and
  // the time the request waits in the send queue behind other data.
  platform::ClockReading readBeforeSending{};
  std::optional<platform::DepartureTime> kernelDeparture;
  for (const platform::IpAddress& address : found) {
    hostText = platform::AddressText(address);
    // The parse of the all-ones address is indistinguishable from a
    // failure; the destination then stays all ones, which the send rejects.
    platform::IpAddress destinationAddress = platform::kUnparsedAddress;
    if (const auto parsed = sockets.ParseNumericAddress(hostText)) {
      destinationAddress = *parsed;
    } else if (sockets.LookupHost(hostText, settings.lookupTimeLimit).outcome !=
               platform::LookupOutcome::kFound) {
      say(kAddressFailed);
      log(AskedLine(words, askedName, {destinationAddress, serverPort}));
      return;
    }
    const platform::Endpoint candidate{destinationAddress, serverPort};
    readBeforeSending = services.readClock();
    if (sockets.SendTo(socket, request.data(), request.size(), candidate, kernelDeparture)) {
      destination = candidate;
      break;
    }
  }
  if (!destination) {
    say(kSendFailed);
    log(AskedLine(words, askedName, {found.front(), serverPort}));
    return;
  }

  // A datagram that is not this request's answer (another sender, another
  // request's, or one that fails authentication) is passed over and the
  // wait goes on: one forged datagram must not end the attempt.
  std::optional<NtsFailure> refusal;
  const char* lastDiscarded = nullptr;
  const platform::AwaitedDatagram answer = platform::AwaitDatagram(
      sockets, socket, *destination, settings.replyTimeLimit, kernelDeparture, kReceiveBytes,
      [&](std::span<const std::uint8_t> datagram) {
        // A short reply would leave the timestamp made of the buffer's zeros.
        if (datagram.size() < NtpPacket::kSize) {
          lastDiscarded = kBecauseOnlyOtherAnswers;
          return false;
        }
        if (nts) {
          const auto failure = nts->Open(datagram);
          if (failure == NtsFailure::kNtsRefusal) {
            refusal = failure;  // the server's own answer: no time
          } else if (failure) {
            lastDiscarded = ReasonFor(*failure);
            return false;
          }
          return true;
        }
        if (!AnswersRequest(datagram, requestTransmit)) {
          lastDiscarded = kBecauseOnlyOtherAnswers;
          return false;
        }
        return true;
      });
  switch (answer.result) {
    case platform::WaitResult::kFailed:
      say(kReceiveFailed);
      log(AskedLine(words, askedName, *destination));
      return;
    case platform::WaitResult::kTimedOut:
      say(kTimedOut);
      log(AskedLine(words, askedName, *destination));
      if (lastDiscarded != nullptr) {
        say(lastDiscarded);
      } else if (answer.fromElsewhere > 0) {
        say(kBecauseOnlyFromElsewhere);
      }
      return;
    case platform::WaitResult::kReadable:
      break;
  }
  const platform::ClockReading replyArrived = answer.arrival ? *answer.arrival : services.readClock();
  attemptSocket.Close();
  const Bytes& datagram = answer.bytes;
  NtpPacket reply;
  std::copy_n(datagram.begin(), NtpPacket::kSize, reply.bytes.begin());
  if (refusal) {
    say(kNtsReplyUnusable);
    say(ReasonFor(*refusal));
    return;
  }
  const platform::ClockReading requestSent = kernelDeparture ? *kernelDeparture : readBeforeSending;

  const platform::TimeValue computerTime =
      std::chrono::floor<std::chrono::seconds>(replyArrived.time_since_epoch()).count();
  const NtpTimestamp transmit = ReadTransmitTimestamp(reply);
  // A refusal (Kiss-o'-Death), an unsynchronised server or an answer to some
  // other request carries no time to set the clock by.
  const auto serverLocal = IsUsableReply(reply, requestTransmit)
                               ? platform::LocalTime(ServerTimeValue(transmit.seconds))
                               : std::nullopt;
  if (!serverLocal) {
    say(kNoServerTime);
    return;
  }

  // The clock is stepped by the offset, which takes the network's delay out;
  // local civil time is for the log alone.
  const ExchangeTimes times{requestSent, ReadReceiveTimestamp(reply), transmit, replyArrived};
  const platform::ClockOffset offset = ClockOffsetOf(times);
  const std::string answered = platform::AddressText(destination->address);
  log(words(kLocalTimeLine, {platform::TimeLineText(computerTime)}));
  log(words(kServerTimeLine, {platform::FormatTimeLine(*serverLocal)}));
  log(MeasurementLine(offset, RoundTripOf(times), answered, services.translate));
  if (nts) {
    log(words(kNtsAuthenticatedLine, {nts->agreement().keyExchangeHost}));
    if (detour.taken) {
      std::string servers;
      for (const std::string& server : detour.verdict.vouching) {
        servers += (servers.empty() ? "" : ", ") + server;
      }
      log(words(kVouchedByRoughtimeLine, {servers}));
    }
  }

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
    const bool consent = services.confirmPausingAutomaticSync && !services.cancelled() &&
                         services.confirmPausingAutomaticSync({offset, askedName, answered});
    if (services.cancelled()) {
      say(kStepCancelled);
      return;
    }
    if (!consent) {
      say(kLeftToSystem);
      return;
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

}  // namespace quorix::sync
