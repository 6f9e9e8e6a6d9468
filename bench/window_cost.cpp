// Start-up time, idle CPU and peak memory of quorix against its floor, the
// designed main window alone (its form loaded, nothing else: the start-up
// and memory targets are set against it); a Qt window showing one line of
// Japanese text (the fonts are a floor no Japanese program goes below); the
// same window bare, for information; the same window with a clock ticking
// twice a second in quorix's font (the reference for idle CPU: no clock
// display costs less); and, where given, a peer a user could open instead.
// On the X server in DISPLAY (the wrapper script starts Xvfb and a window
// manager).
//   window_cost QUORIX REFERENCE DESIGNED [RUNS] [IDLE_SECONDS] [PEER]

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

class Display {
 public:
  Display() : connection_(xcb_connect(nullptr, nullptr)) {
    if (xcb_connection_has_error(connection_)) {
      std::fprintf(stderr, "cannot open the X display\n");
      std::exit(2);
    }
    root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection_);
  }
  ~Display() { xcb_disconnect(connection_); }

  void Drain() {
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
      std::free(event);
    }
  }

  // Waits until a top-level window is mapped; false after the limit.
  bool WaitForMap(std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      while (xcb_generic_event_t* event = xcb_poll_for_event(connection_)) {
        const bool mapped = (event->response_type & 0x7F) == XCB_MAP_NOTIFY;
        std::free(event);
        if (mapped) return true;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return false;
  }

 private:
  xcb_connection_t* connection_;
  xcb_window_t root_;
};

struct Program {
  std::string label;
  std::string path;
  const char* argument;  // or nullptr
};

pid_t Start(const Program& program) {
  const pid_t child = fork();
  if (child == 0) {
    execl(program.path.c_str(), program.path.c_str(), program.argument, static_cast<char*>(nullptr));
    _exit(127);
  }
  return child;
}

void Stop(pid_t child) {
  kill(child, SIGTERM);
  waitpid(child, nullptr, 0);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Time spent on a CPU by all the process's threads, in seconds: the
// scheduler's exact figures from /proc/PID/task/*/schedstat, not the
// tick-sampled utime and stime.
double CpuSeconds(pid_t pid) {
  unsigned long long total = 0;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    std::ifstream schedstat(task.path() / "schedstat");
    unsigned long long nanoseconds = 0;
    if (schedstat >> nanoseconds) total += nanoseconds;
  }
  return static_cast<double>(total) / 1e9;
}

// VmHWM in KiB.
long PeakMemoryKiB(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: %s QUORIX REFERENCE DESIGNED [RUNS] [IDLE_SECONDS] [PEER]\n", argv[0]);
    return 2;
  }
  std::vector<Program> programs = {{"quorix", argv[1], nullptr},
                                   {"bare window", argv[2], nullptr},
                                   {"window + text", argv[2], "--text"},
                                   {"ticking clock", argv[2], "--ticking"},
                                   {"designed window", argv[3], nullptr}};
  if (argc > 6) {
    programs.push_back({"peer", argv[6], nullptr});
  }
  const std::size_t count = programs.size();
  const int runs = argc > 4 ? std::atoi(argv[4]) : 15;
  const int idleSeconds = argc > 5 ? std::atoi(argv[5]) : 60;
  Display display;

  // Start-up, taking turns so that all see the same machine.
  std::vector<std::vector<double>> startup(count);
  for (int run = 0; run < runs; ++run) {
    for (std::size_t which = 0; which < count; ++which) {
      display.Drain();
      const auto started = Clock::now();
      const pid_t child = Start(programs[which]);
      if (!display.WaitForMap(std::chrono::seconds(20))) {
        std::fprintf(stderr, "%s showed no window\n", programs[which].label.c_str());
        Stop(child);
        return 1;
      }
      startup[which].push_back(
          std::chrono::duration<double, std::milli>(Clock::now() - started).count());
      Stop(child);
    }
  }

  // Idle: all running side by side, after a short settling time.
  display.Drain();
  std::vector<pid_t> children;
  for (const Program& program : programs) {
    children.push_back(Start(program));
    display.WaitForMap(std::chrono::seconds(20));
  }
  std::this_thread::sleep_for(std::chrono::seconds(3));
  std::vector<double> cpuBefore, cpuPercent;
  for (const pid_t child : children) cpuBefore.push_back(CpuSeconds(child));
  std::this_thread::sleep_for(std::chrono::seconds(idleSeconds));
  std::vector<long> peak;
  for (std::size_t which = 0; which < count; ++which) {
    // A thread that ended between the two reads takes its time with it.
    cpuPercent.push_back(std::max(0.0, (CpuSeconds(children[which]) - cpuBefore[which]) / idleSeconds * 100.0));
    peak.push_back(PeakMemoryKiB(children[which]));
  }
  for (const pid_t child : children) Stop(child);

  std::printf("%-16s %16s %16s %18s\n", "", "start-up (median)", "idle CPU", "peak memory");
  for (std::size_t which = 0; which < count; ++which) {
    std::printf("%-16s %13.1f ms %14.3f %% %14ld KiB\n", programs[which].label.c_str(),
                Median(startup[which]), cpuPercent[which], peak[which]);
  }
  const auto ratios = [&](std::size_t floor) {
    return std::pair{Median(startup[0]) / Median(startup[floor]),
                     static_cast<double>(peak[0]) / static_cast<double>(peak[floor])};
  };
  const auto [startupRatio, memoryRatio] = ratios(4);
  std::printf("\nquorix against its floor, the designed window (the targets):\n");
  std::printf("  start-up    %.2f x  target <= 1.10 x  %s\n", startupRatio,
              startupRatio <= 1.10 ? "met" : "MISSED");
  std::printf("  peak memory %.2f x  target <= 1.10 x  %s\n", memoryRatio,
              memoryRatio <= 1.10 ? "met" : "MISSED");
  // Idle, a clock display cannot cost less than one label changing its
  // text twice a second.
  const double idleRatio = cpuPercent[3] > 0 ? cpuPercent[0] / cpuPercent[3] : 0;
  std::printf("  idle CPU    %.2f x the ticking clock (%.3f %% against %.3f %%)  target <= 1.20 x  %s\n",
              idleRatio, cpuPercent[0], cpuPercent[3], idleRatio <= 1.20 ? "met" : "MISSED");
  const auto [textStartup, textMemory] = ratios(2);
  std::printf("quorix against the window with Japanese text: start-up %.2f x, peak memory %.2f x\n", textStartup,
              textMemory);
  const auto [bareStartup, bareMemory] = ratios(1);
  std::printf("quorix against the bare window: start-up %.2f x, peak memory %.2f x\n", bareStartup, bareMemory);
  if (count > 5) {
    std::printf("the peer against the designed window: start-up %.2f x, peak memory %.2f x\n",
                Median(startup[5]) / Median(startup[4]),
                static_cast<double>(peak[5]) / static_cast<double>(peak[4]));
  }
  std::printf("(%d start-ups each, idle over %d s)\n", runs, idleSeconds);
  return 0;
}
