#pragma once
// A Roughtime server on loopback for the tests: it signs with long-term and
// delegated Ed25519 keys made when it starts (GnuTLS), and answers each
// request with the time, honestly or as told.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "sync/roughtime.h"

namespace quorix::testing {

class RoughtimeResponder {
 public:
  // Binds the loopback address (127.0.0.0/8) on a free port and serves.
  explicit RoughtimeResponder(const char* address = "127.0.0.1");
  ~RoughtimeResponder();
  RoughtimeResponder(const RoughtimeResponder&) = delete;
  RoughtimeResponder& operator=(const RoughtimeResponder&) = delete;

  std::uint16_t port() const { return port_; }
  const sync::RoughtimeKey& publicKey() const { return publicKey_; }

  // The time it signs: the true time plus this. Zero by default.
  void SetLie(std::chrono::seconds lie) { lie_ = lie.count(); }
  void SetRadius(std::uint32_t seconds) { radius_ = seconds; }
  void SetSilent(bool silent) { silent_ = silent; }
  // Signs each request as one leaf of a batch: at this index of a tree
  // this many levels deep, the other leaves made up.
  void SetBatch(std::uint32_t index, int depth) {
    index_ = index;
    depth_ = depth;
  }
  int requests() const { return requests_; }

 private:
  void Serve();

  int socket_ = -1;
  std::uint16_t port_ = 0;
  sync::RoughtimeKey publicKey_{};
  void* longTermKey_ = nullptr;
  void* delegatedKey_ = nullptr;
  sync::Bytes certificate_;
  std::atomic<std::int64_t> lie_{0};
  std::atomic<std::uint32_t> radius_{3};
  std::atomic<bool> silent_{false};
  std::atomic<std::uint32_t> index_{0};
  std::atomic<int> depth_{0};
  std::atomic<int> requests_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace quorix::testing
