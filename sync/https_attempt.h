#pragma once
// An attempt whose entry is https://HOST: every address of HOST measured
// over HTTPS by its Date header, chosen among as NTP answers are (the same
// majority, the same log lines), and the clock stepped by the choice as by
// any other. Where a plain entry gets no answer at all, the same over the
// web servers of a list.

#include <string>

#include "sync/https_time.h"
#include "sync/log_words.h"
#include "sync/server_exchange.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

// The addresses of one https:// entry (named as typed), or the first
// address of each web server of a list.
void SyncClockOverHttps(const std::string& named, const std::vector<HttpsTarget>& targets,
                        const SyncServices& services, const SyncSettings& settings, const Wording& words,
                        const LogSink& log, AttemptReport& report);

// Where https_proxy names a proxy for the entry's host, the one target
// through it (kThrough), said in the log; kFailed where the proxy's own
// name cannot be looked up (said, with the cause); kDirect otherwise.
enum class ProxyRoute { kDirect, kThrough, kFailed };
ProxyRoute RouteThroughProxy(const HttpsEntry& entry, const SyncServices& services, const SyncSettings& settings,
                             const Wording& words, const LogSink& log, std::vector<HttpsTarget>& targets,
                             std::string& cause);

// Where a plain entry got no answer from any address it was sent to: the
// web servers of the fallback list, each a vote of its own. False where
// there is no list to ask.
bool FallBackToHttps(const SyncServices& services, const SyncSettings& settings, const Wording& words,
                     const LogSink& log, AttemptReport& report);

}  // namespace quorix::sync
