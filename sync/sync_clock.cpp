#include "sync_clock.h"

#include <string_view>

#include "ntp_packet.h"
#include "time_conversion.h"

namespace quorix::sync {
namespace {

constexpr std::string_view kAtExitFailed = "Error: atexit(WSACleanup)失敗\n";
constexpr std::string_view kStartupFailed = "Error: WinSockの初期化失敗\n";
constexpr std::string_view kSocketFailed = "Error: Socket作成失敗\n";
constexpr std::string_view kBindFailed = "受信ポート番号の指定に失敗\n";
constexpr std::string_view kLookupFailed = "名前の解決に失敗\n";
constexpr std::string_view kAddressFailed = "Error: ホストアドレス取得失敗\r\n";
constexpr std::string_view kSendFailed = "Error: サーバへの送信失敗\n";
constexpr std::string_view kReceiveFailed = "Error: サーバからの受信失敗\n";
constexpr std::string_view kTimedOut = "Error: タイムアウトしました\n";
constexpr std::string_view kNoServerTime = "Error: 時刻の取得を失敗\n";
constexpr std::string_view kLocalTimePrefix = "ローカル時刻     ";
constexpr std::string_view kServerTimePrefix = "NTPサーバ時刻 ";
constexpr std::string_view kSynchronised = "\r\nNTPサーバの時刻に同期しました";
constexpr std::string_view kSetClockFailed = "\nError: 時刻の設定に失敗\n";

std::string DottedDecimal(const platform::Ipv4Address& address) {
  return std::to_string(address[0]) + "." + std::to_string(address[1]) + "." +
         std::to_string(address[2]) + "." + std::to_string(address[3]);
}

// The layer is released on every way out, including an exception from the
// log sink, so no socket outlives the attempt.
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

void SyncClock(const std::string& entryText, const LogSink& log, const SyncServices& services,
               const SyncSettings& settings) {
  platform::SocketApi& sockets = *services.sockets;
  const auto say = [&log](std::string_view message) { log(std::string(message)); };

  // A text that does not fit, or that a terminator would cut short, names a
  // host other than the one typed; it must never be looked up as such.
  const bool hostTextFits =
      entryText.size() <= kHostTextCapacity && entryText.find('\0') == std::string::npos;
  std::string hostText = hostTextFits ? entryText : std::string();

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
  const platform::SocketHandle socket = sockets.OpenUdpSocket();
  if (socket == platform::kInvalidSocket) {
    say(kSocketFailed);
    return;
  }
  if (!sockets.Bind(socket, settings.localPort)) {
    // Not fatal: the system picks a port at the first send.
    say(kBindFailed);
  }

  const auto looked = hostTextFits ? sockets.LookupHost(hostText) : std::nullopt;
  if (!looked) {
    say(kLookupFailed);
    return;
  }
  hostText = DottedDecimal(*looked);

  // The parse of the all-ones address is indistinguishable from a failure;
  // the destination then stays all ones, which the send rejects.
  platform::Ipv4Address destinationAddress{0xFF, 0xFF, 0xFF, 0xFF};
  if (const auto parsed = sockets.ParseDottedDecimal(hostText)) {
    destinationAddress = *parsed;
  } else if (!sockets.LookupHost(hostText)) {
    say(kAddressFailed);
    sockets.Close(socket);
    return;
  }

  const platform::Endpoint destination{destinationAddress, settings.serverPort};
  // Only the server that got this request can name its value in the reply,
  // so a datagram forged from the server's address is told from the answer.
  std::uint64_t nonce = services.requestNonce();
  if (nonce == 0) {
    nonce = 1;  // a zero transmit timestamp would match a reply that echoes nothing
  }
  const NtpTimestamp requestTransmit{static_cast<std::uint32_t>(nonce >> 32),
                                     static_cast<std::uint32_t>(nonce)};
  const NtpPacket request = BuildRequest(requestTransmit);
  if (!sockets.SendTo(socket, request.bytes.data(), request.bytes.size(), destination)) {
    say(kSendFailed);
    sockets.Close(socket);
    return;
  }

  switch (sockets.WaitReadable(socket, settings.replyTimeLimit)) {
    case platform::WaitResult::kFailed:
      say(kReceiveFailed);
      sockets.Close(socket);
      return;
    case platform::WaitResult::kTimedOut:
      say(kTimedOut);
      sockets.Close(socket);
      return;
    case platform::WaitResult::kReadable:
      break;
  }

  NtpPacket reply;
  platform::Endpoint sender;
  const long received = sockets.ReceiveFrom(socket, reply.bytes.data(), reply.bytes.size(), sender);
  // A short reply would leave the timestamp made of the buffer's zeros.
  if (received < static_cast<long>(NtpPacket::kSize) || sender != destination) {
    say(kReceiveFailed);
    sockets.Close(socket);
    return;
  }
  sockets.Close(socket);

  const platform::TimeValue computerTime = services.currentTime();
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

  log(std::string(kLocalTimePrefix) + platform::TimeLineText(computerTime));
  log(std::string(kServerTimePrefix) + platform::FormatTimeLine(*serverLocal));

  // The clock is set from the server's instant; local civil time is for the
  // log alone.
  say(services.setClock(ServerInstant(transmit)) ? kSynchronised : kSetClockFailed);
}

}  // namespace quorix::sync
