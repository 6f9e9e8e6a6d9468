#pragma once
// An attempt whose entry is https://HOST: every address of HOST measured
// over HTTPS by its Date header, chosen among as NTP answers are (the same
// majority, the same log lines), and the clock stepped by the choice as by
// any other.

#include <string>

#include "sync/https_time.h"
#include "sync/log_words.h"
#include "sync/server_exchange.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

void SyncClockOverHttps(const HttpsEntry& entry, const Destinations& destinations, const SyncServices& services,
                        const SyncSettings& settings, const Wording& words, const LogSink& log,
                        AttemptReport& report);

}  // namespace quorix::sync
