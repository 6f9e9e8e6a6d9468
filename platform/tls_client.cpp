#include "tls_client.h"

#include <algorithm>
#include <string_view>

#include "platform/tls_session.h"

namespace quorix::platform {
namespace {

using namespace tls;

// The largest answer a key exchange needs: a few cookies of some hundred
// bytes each.
constexpr std::size_t kLargestAnswerBytes = 64 * 1024;

}  // namespace

TlsResult ExchangeOverTls(const TlsRequest& request) {
  TlsResult result;
  const auto deadline = Clock::now() + request.limit;
  // The lookup counts within the limit, and has a limit of its own: a name
  // server that does not answer would otherwise hold the exchange for the
  // resolver's retries.
  const HostLookup lookup =
      DefaultSockets().LookupHost(request.host, std::min(request.lookupLimit, request.limit));
  if (lookup.outcome != LookupOutcome::kFound) {
    result.failure = TlsFailure::kLookupFailed;
    result.lookup = lookup.outcome;
    return result;
  }
  Descriptor connection;
  result.failure = Connect(lookup.addresses, request.port, deadline, connection, result.peer, result.tried);
  if (result.failure != TlsFailure::kNone) {
    return result;
  }
  result.failure = TlsFailure::kFailed;

  const VerificationTimeScope verifyAt(request.verificationTime);
  Session tls;
  if (!Prepare(tls, "NORMAL:-VERS-ALL:+VERS-TLS1.3") || !NameAndVerify(tls.get(), request.host)) {
    return result;
  }
  gnutls_datum_t protocol{reinterpret_cast<unsigned char*>(const_cast<char*>(request.alpn.data())),
                          static_cast<unsigned>(request.alpn.size())};
  if (gnutls_alpn_set_protocols(tls.get(), &protocol, 1, GNUTLS_ALPN_MANDATORY) != 0) {
    return result;
  }
  TlsFailure refused = TlsFailure::kNone;
  const int handshake = Handshake(tls.get(), connection.get(), deadline, refused);
  if (refused != TlsFailure::kNone) {
    result.failure = refused;
    return result;
  }
  if (handshake == GNUTLS_E_FATAL_ALERT_RECEIVED) {
    // A server of TLS 1.2 only refuses 1.3 so; one that knows ALPN but not
    // the protocol asked for says so.
    const gnutls_alert_description_t alert = gnutls_alert_get(tls.get());
    if (alert == GNUTLS_A_PROTOCOL_VERSION || alert == GNUTLS_A_NO_APPLICATION_PROTOCOL ||
        alert == GNUTLS_A_HANDSHAKE_FAILURE) {
      result.failure = TlsFailure::kNoCommonProtocol;
    }
    return result;
  }
  if (handshake == GNUTLS_E_UNSUPPORTED_VERSION_PACKET) {
    result.failure = TlsFailure::kNoCommonProtocol;
    return result;
  }
  if (handshake < 0) {
    return result;
  }
  // Both checked here: GNUTLS_ALPN_MANDATORY does not make a client refuse
  // a server that selects no protocol.
  gnutls_datum_t selected{};
  if (gnutls_protocol_get_version(tls.get()) != GNUTLS_TLS1_3 ||
      gnutls_alpn_get_selected_protocol(tls.get(), &selected) != 0 ||
      std::string_view(reinterpret_cast<const char*>(selected.data), selected.size) != request.alpn) {
    result.failure = TlsFailure::kNoCommonProtocol;
    return result;
  }

  std::size_t sent = 0;
  while (sent < request.message.size()) {
    const auto wrote = UntilDone(tls.get(), connection.get(), deadline, [&] {
      return static_cast<int>(gnutls_record_send(tls.get(), request.message.data() + sent,
                                                 request.message.size() - sent));
    });
    if (wrote == GNUTLS_E_AGAIN) {
      result.failure = TlsFailure::kTimedOut;
      return result;
    }
    if (wrote <= 0) {
      return result;
    }
    sent += static_cast<std::size_t>(wrote);
  }

  std::uint8_t buffer[4096];
  while (!request.answerIsWhole(result.answer)) {
    const auto got = UntilDone(tls.get(), connection.get(), deadline, [&] {
      return static_cast<int>(gnutls_record_recv(tls.get(), buffer, sizeof buffer));
    });
    if (got == GNUTLS_E_AGAIN) {
      result.failure = TlsFailure::kTimedOut;
      return result;
    }
    if (got == 0 || got == GNUTLS_E_PREMATURE_TERMINATION) {
      break;  // closed: the caller reads what came
    }
    if (got < 0 || result.answer.size() + static_cast<std::size_t>(got) > kLargestAnswerBytes) {
      return result;
    }
    result.answer.insert(result.answer.end(), buffer, buffer + got);
  }

  for (const auto& context : request.exporterContexts) {
    SecretBytes key(request.keyBytes);
    if (gnutls_prf_rfc5705(tls.get(), request.exporterLabel.size(), request.exporterLabel.data(),
                           context.size(), reinterpret_cast<const char*>(context.data()),
                           key.size(), reinterpret_cast<char*>(key.data())) != 0) {
      return result;
    }
    result.keys.push_back(std::move(key));
  }
  // Said, not waited for: the answer is all that was needed.
  gnutls_bye(tls.get(), GNUTLS_SHUT_WR);
  result.failure = TlsFailure::kNone;
  return result;
}

}  // namespace quorix::platform
