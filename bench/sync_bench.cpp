// The cost of one synchronisation attempt against a loopback responder, and
// of the part that runs between the reply's arrival and the clock setting.

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "sync/sync_clock.h"
#include "tests/support/sntp_responder.h"

namespace {

using Clock = std::chrono::steady_clock;

// Notes when the reply is taken off the socket.
class TimedSockets : public quorix::platform::PosixSockets {
 public:
  Clock::time_point receivedAt;
  long ReceiveFrom(quorix::platform::SocketHandle socket, std::uint8_t* buffer,
                   std::size_t capacity, quorix::platform::Endpoint& sender,
                   std::optional<quorix::platform::ArrivalTime>& arrival) override {
    receivedAt = Clock::now();
    return PosixSockets::ReceiveFrom(socket, buffer, capacity, sender, arrival);
  }
};

struct Rig {
  quorix::testing::SntpResponder responder;
  TimedSockets sockets;
  quorix::sync::SyncServices services;
  quorix::sync::SyncSettings settings;
  Clock::time_point clockSetAt;
  std::size_t logged = 0;

  Rig() {
    responder.SetTransmit(2208988800u + 1135938094u, 0x80000000u);
    services.sockets = &sockets;
    services.stepClock = [this](quorix::platform::ClockOffset) {
      clockSetAt = Clock::now();
      return quorix::platform::ClockStep::kStepped;
    };
    settings.serverPort = responder.port();
    settings.localPort = 0;
  }

  void Attempt() {
    quorix::sync::SyncClock(
        "127.0.0.1", [this](const std::string& message) { logged += message.size(); }, services,
        settings);
  }
};

void BM_SyncClockAttempt(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.Attempt();
  }
  benchmark::DoNotOptimize(rig.logged);
}
BENCHMARK(BM_SyncClockAttempt)->Unit(benchmark::kMicrosecond)->Repetitions(5);

void BM_ReplyArrivalToClockSetting(benchmark::State& state) {
  Rig rig;
  for (auto _ : state) {
    rig.Attempt();
    state.SetIterationTime(std::chrono::duration<double>(rig.clockSetAt - rig.sockets.receivedAt).count());
  }
  benchmark::DoNotOptimize(rig.logged);
}
BENCHMARK(BM_ReplyArrivalToClockSetting)
    ->UseManualTime()
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5);

}  // namespace

BENCHMARK_MAIN();
