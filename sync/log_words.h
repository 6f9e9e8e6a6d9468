#pragma once
// The words of an attempt's log: every text it writes, the reasons it gives
// after a failure, and the lines it fills in with what was asked and what
// answered. Each is worded in the user's language as it is logged.

#include <chrono>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/sockets.h"
#include "platform/texts.h"
#include "sync/authenticated_time.h"
#include "sync/nts_exchange.h"
#include "sync/roughtime_list.h"
#include "sync/server_exchange.h"

namespace quorix::sync {

namespace log_text {

inline constexpr const char* kAtExitFailed =
    QUORIX_TEXT("SyncClock", "Error: atexit(WSACleanup)失敗\n");
inline constexpr const char* kStartupFailed =
    QUORIX_TEXT("SyncClock", "Error: WinSockの初期化失敗\n");
inline constexpr const char* kSocketFailed =
    QUORIX_TEXT("SyncClock", "Error: Socket作成失敗\n");
inline constexpr const char* kLookupFailed =
    QUORIX_TEXT("SyncClock", "名前の解決に失敗\n");
inline constexpr const char* kAddressFailed =
    QUORIX_TEXT("SyncClock", "Error: ホストアドレス取得失敗\r\n");
inline constexpr const char* kSendFailed =
    QUORIX_TEXT("SyncClock", "Error: サーバへの送信失敗\n");
inline constexpr const char* kReceiveFailed =
    QUORIX_TEXT("SyncClock", "Error: サーバからの受信失敗\n");
inline constexpr const char* kTimedOut =
    QUORIX_TEXT("SyncClock", "Error: タイムアウトしました\n");
inline constexpr const char* kNoServerTime =
    QUORIX_TEXT("SyncClock", "Error: 時刻の取得を失敗\n");
// With how far from the truth the clock can now be (BoundAfterStep).
inline constexpr const char* kSynchronised =
    QUORIX_TEXT("SyncClock", "\r\nNTPサーバの時刻に同期しました。時計は今 ±%1 秒以内で正確です");
inline constexpr const char* kSetClockFailed =
    QUORIX_TEXT("SyncClock", "\nError: 時刻の設定に失敗\n");
// Said after kSetClockFailed where the time service named its reason.
inline constexpr const char* kBecauseAutomaticSync =
    QUORIX_TEXT("SyncClock", "原因: 自動時刻同期が止まるのを待ちきれませんでした。もう一度補正してください\n");
inline constexpr const char* kBecauseNotAuthorised =
    QUORIX_TEXT("SyncClock", "原因: 認証が取り消されたか、時刻を変更する権限がありません\n");
inline constexpr const char* kBecauseServiceNotPermitted =
    QUORIX_TEXT("SyncClock", "原因: 時刻サービス自身に時計を変更する権限がありません (コンテナの中など)\n");
inline constexpr const char* kBecauseNoTimeService =
    QUORIX_TEXT("SyncClock", "原因: システムバスに時刻サービス (org.freedesktop.timedate1) がありません\n");
inline constexpr const char* kBecauseNoAnswer =
    QUORIX_TEXT("SyncClock", "原因: 時刻サービスが時間内に応答しませんでした\n");
// Where the system keeps the clock itself.
inline constexpr const char* kKeptBySystem =
    QUORIX_TEXT("SyncClock", "時計は正確です (ずれは 0.5 秒未満)。このまま自動時刻同期が時計を合わせ続けます\n");
inline constexpr const char* kLeftToSystem =
    QUORIX_TEXT("SyncClock", "補正しませんでした。時計は自動時刻同期に任せたままです\n");
inline constexpr const char* kStepCancelled =
    QUORIX_TEXT("SyncClock", "補正を取りやめました (ウィンドウが閉じられました)\n");
inline constexpr const char* kAutomaticSyncLeftOff =
    QUORIX_TEXT("SyncClock", "Error: 自動時刻同期を有効に戻せませんでした。デスクトップの「日付と時刻」の設定で"
                             "時刻の自動設定を有効にしてください (端末では timedatectl set-ntp true)\n");
// Where a long question's fresh measurement did not bear the first out.
inline constexpr const char* kRemeasureFailed =
    QUORIX_TEXT("SyncClock", "Error: 時刻を測り直せなかったため、時計は変更しません\n");
// The step measured again long after the first: every address asked anew.
inline constexpr const char* kFreshMeasurementLine = QUORIX_TEXT("SyncClock", "測り直した結果: %1");
inline constexpr const char* kRemeasuredOtherwise =
    QUORIX_TEXT("SyncClock", "測り直したずれ (%2 秒) は %3 秒前の最初のずれ (%1 秒) と、"
                             "その間に時計が進み方の違いでずれうる幅を超えて食い違います。"
                             "その間に時計が合わせられたようです\n");
// After kRemeasuredOtherwise: the user was asked about the first offset,
// and no other is set unasked.
inline constexpr const char* kNotSteppedUnasked =
    QUORIX_TEXT("SyncClock", "Error: 確かめたずれとは違うずれで時計を合わせることはしないので、時計は変更しません。"
                             "もう一度 補正 を押すと、今のずれで改めて確かめます\n");
inline constexpr const char* kRemeasuredNoMajority =
    QUORIX_TEXT("SyncClock", "Error: 測り直すと、最初に応答したアドレスの過半数から一致する時刻が得られなかったため、"
                             "時計は変更しません: %1\n");
inline constexpr const char* kSetMeanwhile =
    QUORIX_TEXT("SyncClock", "測り直すと、時計はすでに正確でした (ずれは 0.5 秒未満)。"
                             "待っている間に時計が合わせられたので、変更しません\n");
// A far step the user said no to.
inline constexpr const char* kNotStepped = QUORIX_TEXT("SyncClock", "補正しませんでした。時計は変更していません\n");
// No time before the program's own build can be right.
inline constexpr const char* kBeforeBuild =
    QUORIX_TEXT("SyncClock", "Error: サーバの時刻 (%1) はこのプログラムが作られた時刻 (%2) より前なので、"
                             "正しい時刻ではありません。時計は変更しません\n");
// Answers that carried a time and still are not believed.
inline constexpr const char* kStatedErrorTooLargeLine =
    QUORIX_TEXT("SyncClock", "時刻の誤差 (往復の半分とサーバ自身が示す誤差) が 1.5 秒を超えるアドレス "
                             "(時計を合わせられるほど時刻を知らないサーバです。使いません): %1\n");
inline constexpr const char* kStampsContradictLine =
    QUORIX_TEXT("SyncClock", "時刻印が往復の時間と矛盾するアドレス (正しく動いていないサーバです。使いません): %1\n");
// "127.0.0.49 (誤差 16.000 秒)", "127.0.0.49 (往復 -0.470 秒)"
inline constexpr const char* kAddressWithStatedError = QUORIX_TEXT("SyncClock", "%1 (誤差 %2 秒)");
inline constexpr const char* kAddressWithRoundTrip = QUORIX_TEXT("SyncClock", "%1 (往復 %2 秒)");
// Where the step failed after the pause: the system keeps the clock again.
inline constexpr const char* kAutomaticSyncBackOn =
    QUORIX_TEXT("SyncClock", "自動時刻同期は有効に戻しました\n");
// Where the pause itself did not take: nothing was turned off.
inline constexpr const char* kAutomaticSyncStayedOn =
    QUORIX_TEXT("SyncClock", "自動時刻同期は有効のままです\n");
// What was asked, after a failure before the reply.
inline constexpr const char* kBecauseNoEntry =
    QUORIX_TEXT("SyncClock", "原因: サーバ名が入力されていません\n");
// An nts:// entry's outcomes beyond those of every attempt.
inline constexpr const char* kNtsKeyExchangeFailed =
    QUORIX_TEXT("SyncClock", "Error: NTS の鍵交換に失敗\n");
// An nts:// entry that names no server to ask: nothing was tried.
inline constexpr const char* kNtsEntryUnusable =
    QUORIX_TEXT("SyncClock", "Error: nts:// の後のサーバの指定が正しくありません\n");
inline constexpr const char* kBecauseNtsPortOutOfRange =
    QUORIX_TEXT("SyncClock", "原因: ポート番号 %1 はありません (ポートは 1 から 65535 までです)\n");
// A port given with a plain entry: the server's port is always the same.
inline constexpr const char* kBecausePortGiven =
    QUORIX_TEXT("SyncClock", "原因: このプログラムはいつもポート %1 (UDP) に問い合わせるため、ポート番号は付けられません。"
                             "%2 とだけ入力してください\n");
inline constexpr const char* kNtsReplyUnusable =
    QUORIX_TEXT("SyncClock", "Error: NTS で認証できる応答がありません\n");
inline constexpr const char* kBecauseBadNtsEntry =
    QUORIX_TEXT("SyncClock", "原因: nts://ホスト名 か nts://ホスト名:ポート の形で入力してください (IPv6 アドレスは [ ] で囲みます)\n");
inline constexpr const char* kBecauseBadHttpsEntry =
    QUORIX_TEXT("SyncClock", "原因: https://ホスト名 か https://ホスト名:ポート の形で入力してください (IPv6 アドレスは [ ] で囲みます)\n");
inline constexpr const char* kBecauseCryptoLibraryMissing =
    QUORIX_TEXT("SyncClock", "原因: 認証に使うライブラリを読み込めませんでした (%1)\n");
inline constexpr const char* kBecauseUntrustedIssuer =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書の発行者が信頼されていません\n");
inline constexpr const char* kBecauseWrongName =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書は別の名前のものです\n");
inline constexpr const char* kBecauseCertificateTime =
    QUORIX_TEXT("SyncClock", "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時計が大きくずれているかもしれません。"
    "一度だけ nts:// を付けずにサーバ名を入れて補正し、それからもう一度試してください\n");
inline constexpr const char* kBecauseNoKeyExchangeConnection =
    QUORIX_TEXT("SyncClock", "原因: 鍵交換のサーバ %1 のポート %2 に接続できません\n");
inline constexpr const char* kBecauseKeyExchangeTimedOut =
    QUORIX_TEXT("SyncClock", "原因: 鍵交換が時間内に終わりませんでした\n");
inline constexpr const char* kBecauseKeyExchangeRefused =
    QUORIX_TEXT("SyncClock", "原因: サーバが鍵交換を断りました\n");
inline constexpr const char* kBecauseNoCommonAlgorithm =
    QUORIX_TEXT("SyncClock", "原因: サーバと共通のプロトコルか暗号方式がありません\n");
inline constexpr const char* kBecauseBadKeyExchange =
    QUORIX_TEXT("SyncClock", "原因: サーバの鍵交換の応答が正しくありません\n");
inline constexpr const char* kBecauseNotAuthenticated =
    QUORIX_TEXT("SyncClock", "原因: 応答を認証できませんでした (別の送り手か、途中で書き換えられた応答です)\n");
inline constexpr const char* kBecauseNtsRefusal =
    QUORIX_TEXT("SyncClock", "原因: サーバが NTS の要求を断りました (NTSN)\n");
// Where the certificate's time was checked with Roughtime servers instead.
inline constexpr const char* kBecauseCertificateTimeTooFewVouched =
    QUORIX_TEXT("SyncClock",
                "原因: サーバ証明書はこのパソコンの現在の時刻では有効ではありません。時刻を確かめる Roughtime サーバから"
                "正しく署名された応答が %1 件しかありません (%2 件必要)。時計は変更しません\n");
// Where several addresses answered and did not agree.
inline constexpr const char* kNoAgreement =
    QUORIX_TEXT("SyncClock", "Error: サーバのアドレスごとの時刻が一致しません\n");
inline constexpr const char* kBecauseNoMajority =
    QUORIX_TEXT("SyncClock", "原因: 応答したアドレスの過半数が一致する時刻がないため、時計は変更しません: %1\n");
// The NTS answer against the time the Roughtime servers vouched for.
inline constexpr const char* kNtsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "Error: NTS サーバの時刻が Roughtime サーバの保証した時刻と一致しません\n");
inline constexpr const char* kBecauseNtsAgainstRoughtime =
    QUORIX_TEXT("SyncClock", "原因: NTS サーバ %1 の時刻のずれは %2 秒、Roughtime サーバ (%3) が保証したずれは %4 秒から %5 秒です。"
                "時計は変更しません\n");
// "127.0.0.11 (+5.000 秒)", as the lines above list the addresses.
inline constexpr const char* kAddressWithOffset = QUORIX_TEXT("SyncClock", "%1 (%2 秒)");

// What came instead of the answer, said after a timeout.
inline constexpr const char* kBecauseOnlyFromElsewhere =
    QUORIX_TEXT("SyncClock", "原因: 問い合わせ先ではないアドレスからの応答だけが届きました\n");
inline constexpr const char* kBecauseOnlyOtherAnswers =
    QUORIX_TEXT("SyncClock", "原因: この要求への応答ではないデータグラムだけが届きました\n");
// Where the name was found and no address answered at all.
inline constexpr const char* kBecauseNothingCameBack =
    QUORIX_TEXT("SyncClock", "原因: どのアドレスからも応答がありません。このネットワークが NTP (UDP ポート %1) を"
                             "通さないのかもしれません (公衆無線 LAN や会社のファイアウォールなど)。"
                             "別のネットワークで試すか、ネットワークの管理者に尋ねてください\n");
// Before a reason, where the addresses failed for different reasons.
inline constexpr const char* kSendFailedTo = QUORIX_TEXT("SyncClock", "%1 への送信:\n");
inline constexpr const char* kBecauseNotSynchronised =
    QUORIX_TEXT("SyncClock", "原因: サーバ自身の時計が同期していません\n");

}  // namespace log_text

// Why, for the line after a failure; none where there is nothing to add.
const char* ReasonFor(NtsFailure failure);
const char* ReasonFor(platform::ClockStep step);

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
  std::string Quoted(const std::string& text) const;

 private:
  const platform::Translate& translate_;
};

std::string LookupReason(const Wording& words, platform::LookupOutcome outcome, const std::string& host,
                         std::chrono::milliseconds limit);

// Where the requests went, for the line after a failure that came before
// any reply.
std::string AskedLine(const Wording& words, const std::string& host,
                      const std::vector<platform::Endpoint>& destinations);

// Why the certificate's time could not be checked, once the Roughtime
// servers were asked.
std::string RoughtimeReason(const Wording& words, const RoughtimeDetour& detour, std::size_t needed);

// Why no request could be sent, for the line after kSendFailed.
std::string SendFailureReason(const Wording& words, platform::SendFailure failure);

// A line of a Roughtime list that was passed over, or a list not read.
std::string ListProblemLine(const Wording& words, const RoughtimeListProblem& problem);

// A control character as a user reads it: a pasted line end is a line
// break to them, not a code point.
const char* ControlCharacterWords(char32_t codePoint);

// Why the reply carried no time to set the clock by, in the words a user
// can act on.
std::string NoServerTimeReason(const ReceivedReply& received, const Wording& words);

// "A, B": the Roughtime servers whose answers agreed.
std::string VouchingServers(const RoughtimeVerdict& verdict);

}  // namespace quorix::sync
