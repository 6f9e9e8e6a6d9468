#pragma once
// How an attempt tells what it found, kept apart from the steps that find
// it: the chosen answer's lines with the counts, the addresses outside the
// agreement, silent or faulty, why nothing usable came back, and the
// summary handed to a caller that reports otherwise (quorix --check).

#include <string>
#include <vector>

#include "platform/sockets.h"
#include "sync/answer_choice.h"
#include "sync/authenticated_time.h"
#include "sync/exchange_answers.h"
#include "sync/log_words.h"
#include "sync/server_exchange.h"
#include "sync/sync_clock.h"

namespace quorix::sync {

// The failure of an exchange that brought no usable answer.
void ReportNoAnswer(const ServerExchange& exchange, const std::vector<platform::Endpoint>& destinations,
                    const std::string& askedName, const Wording& words, const LogSink& log);

// The outcome of the choice, in the log: the chosen answer's two time lines
// and measurement, the addresses outside the agreement, faulty or silent.
// False where no majority agreed. The server's time is said in the line
// given, a pattern as kServerTimeLine is.
bool ReportChoice(const std::vector<UsableAnswer>& answers, const AnswerChoice& choice,
                  const ServerExchange& exchange, const Wording& words, const LogSink& log,
                  const char* serverTimeLine = kServerTimeLine);

// The chosen answer's measurement line, with how many addresses were asked,
// answered and agreed where there were several.
std::string MeasurementWithCounts(const std::vector<UsableAnswer>& answers, const ServerExchange& exchange,
                                  const AnswerChoice& choice, const Wording& words);

// Every answer's address with its offset: "127.0.0.11 (+5.000 秒), 127.0.0.12 (-0.001 秒)".
std::string AddressesWithOffsets(const std::vector<UsableAnswer>& answers, const Wording& words);

// Why an attempt ended without a time to believe, in a few English words
// for a monitoring system's status line ("name not found", "no reply from
// 4 addresses").
const char* LookupCause(platform::LookupOutcome outcome);
std::string KeyExchangeCause(NtsFailure failure, const RoughtimeDetour& detour);
std::string NoAnswerCause(const ServerExchange& exchange);

// Each address asked, what it answered and whether it agreed.
AttemptReport AttemptReportOf(const ServerExchange& exchange, const std::vector<UsableAnswer>& answers,
                              const AnswerChoice& choice);

}  // namespace quorix::sync
