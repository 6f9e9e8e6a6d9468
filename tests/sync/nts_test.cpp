#include "sync/nts.h"
#include "sync/entry_text.h"
#include "sync/nts_exchange.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/aead.h"

namespace quorix::sync {
namespace {

// Lays out one key exchange record: two bytes of type, whose top bit marks it critical, two bytes
// of body length, then the body, all big-endian. Record(0x8007, {0x04, 0xD2}) gives 80 07 00 02 04
// D2.
Bytes Record(std::uint16_t typeWord, const Bytes& body) {
  // Room for all of it at once: growing a four-byte vector by insert draws
  // a false -Warray-bounds from GCC 12.
  Bytes record(4 + body.size());
  record[0] = static_cast<std::uint8_t>(typeWord >> 8);
  record[1] = static_cast<std::uint8_t>(typeWord);
  // The length counts the body without these four header bytes. A body of 1025 bytes is written as
  // 04 01; one over 65535 would not fit the two bytes.
  record[2] = static_cast<std::uint8_t>(body.size() >> 8);
  record[3] = static_cast<std::uint8_t>(body.size());
  std::copy(body.begin(), body.end(), record.begin() + 4);
  return record;
}

// Records follow one another with nothing between them, so their order in the list is their order
// on the wire.
Bytes Join(const std::vector<Bytes>& parts) {
  Bytes joined;
  for (const Bytes& part : parts) {
    joined.insert(joined.end(), part.begin(), part.end());
  }
  return joined;
}

// The leading 0x8 is the critical bit. The body is a list of two-byte protocol numbers, here just
// 0, which stands for NTPv4.
const Bytes kNtpv4 = Record(0x8001, {0, 0});
// Algorithm 15 is AES-SIV-CMAC-256, the one platform::SealAesSivCmac256 computes further down.
const Bytes kSiv = Record(0x8004, {0, 15});
// Cookies carry no critical bit. Five bytes, not a multiple of four, also make a body that needs
// no padding in a record.
const Bytes kCookie = Record(0x0005, {1, 2, 3, 4, 5});
const Bytes kEnd = Record(0x8000, {});

TEST(NtsEntryTest, NamesTheKeyExchangeHostAndPort) {
  struct Case {
    const char* text;
    const char* host;  // nullptr: not well formed
    std::uint16_t port;
  };
  for (const Case& c : {Case{"nts://time.example", "time.example", 4460},
                        Case{"nts://time.example:4461", "time.example", 4461},
                        Case{"nts://127.0.0.1", "127.0.0.1", 4460},
                        Case{"nts://[::1]", "::1", 4460},
                        Case{"nts://[2001:db8::1]:123", "2001:db8::1", 123},
                        Case{"nts://", nullptr, 0}, Case{"nts://:4460", nullptr, 0},
                        Case{"nts://time.example:", nullptr, 0},
                        Case{"nts://time.example:0", nullptr, 0},
                        Case{"nts://time.example:65536", nullptr, 0},
                        Case{"nts://time.example:44x", nullptr, 0},
                        Case{"nts://::1", nullptr, 0}, Case{"nts://[::1", nullptr, 0},
                        Case{"nts://[::1]x", nullptr, 0},
                        Case{"nts://time.example/path", nullptr, 0},
                        Case{"nts://user@time.example", nullptr, 0}}) {
    const auto entry = ParseNtsEntry(c.text);
    ASSERT_EQ(entry.has_value(), c.host != nullptr) << c.text;
    // Past the assertion, an entry is present exactly when c.host is not null, so the comparison
    // never reads a null host.
    if (entry) {
      EXPECT_EQ(entry->host, c.host) << c.text;
      EXPECT_EQ(entry->port, c.port) << c.text;
    }
  }
  EXPECT_TRUE(IsNtsEntry("nts://x"));
  // The scheme is matched without regard to case, but needs its "://": a bare "NTS" remains an
  // ordinary server name.
  EXPECT_TRUE(IsNtsEntry("NTS://x"));
  ASSERT_TRUE(ParseNtsEntry("Nts://time.example:4461"));
  EXPECT_EQ(ParseNtsEntry("Nts://time.example:4461")->host, "time.example");
  EXPECT_FALSE(IsNtsEntry("ntp.nict.jp"));
  EXPECT_FALSE(IsNtsEntry("NTS"));
}

// The port comes back as the text that was typed, so a number of 21 digits is reported whole and
// "000" keeps its zeros. The range is judged by value: 065535 is 65535 and passes. An empty port
// or 44x is no number at all, and so not one out of range.
TEST(NtsEntryTest, APortOutOfRangeIsToldFromOtherFaults) {
  struct Case {
    const char* text;
    const char* port;  // nullptr: no port out of range
  };
  for (const Case& c : {Case{"nts://time.example:0", "0"}, Case{"nts://time.example:65536", "65536"},
                        Case{"nts://time.example:99999", "99999"},
                        Case{"nts://[::1]:123456789012345678901", "123456789012345678901"},
                        Case{"nts://time.example:000", "000"}, Case{"nts://time.example:065535", nullptr},
                        Case{"nts://time.example:4460", nullptr}, Case{"nts://time.example:", nullptr},
                        Case{"nts://time.example:44x", nullptr}, Case{"nts://time.example", nullptr}}) {
    const auto port = NtsPortOutOfRange(c.text);
    EXPECT_EQ(port.has_value(), c.port != nullptr) << c.text;
    // EXPECT_EQ does not end the test on a mismatch, so both sides are checked before either is
    // read.
    if (port && c.port) {
      EXPECT_EQ(*port, c.port);
    }
  }
}

TEST(KeyExchangeRequestTest, AsksForNtpv4AndAesSivCmac256InCriticalRecords) {
  EXPECT_EQ(BuildKeyExchangeRequest(), Join({kNtpv4, kSiv, kEnd}));
  // The context is protocol 0, algorithm 15 and a last byte for the direction: 0 for client to
  // server, 1 for server to client. That byte alone makes the two directions export different
  // keys.
  EXPECT_EQ(KeyExporterContext(false), (Bytes{0, 0, 0, 15, 0}));
  EXPECT_EQ(KeyExporterContext(true), (Bytes{0, 0, 0, 15, 1}));
}

TEST(KeyExchangeAnswerTest, AnAgreementCarriesCookiesAndWhereToAsk) {
  const Bytes server{'n', 't', 'p', '.', 'e', 'x'};
  // The unknown record 0x4321 lacks the critical bit and is passed over. The port's bytes 04 D2
  // are 4 * 256 + 210 = 1234.
  const auto answer = ReadKeyExchangeAnswer(Join(
      {kNtpv4, kSiv, kCookie, Record(0x0005, {9}), Record(0x8006, server), Record(0x8007, {0x04, 0xD2}),
       Record(0x4321, {7, 7}), kEnd}));
  ASSERT_EQ(answer.outcome, KeyExchangeAnswer::Outcome::kAgreed);
  EXPECT_EQ(answer.cookies, (std::vector<Bytes>{{1, 2, 3, 4, 5}, {9}}));
  EXPECT_EQ(answer.server, "ntp.ex");
  EXPECT_EQ(answer.port, 1234);
}

TEST(KeyExchangeAnswerTest, AtMostEightCookiesAreKeptAndAnEmptyOneIsPassedOver) {
  // 1024 bytes is the longest cookie accepted; the table in the next test has 1025 refused as
  // malformed.
  std::vector<Bytes> records = {kNtpv4, kSiv, Record(0x0005, {}), Record(0x0005, Bytes(1024, 2))};
  for (std::uint8_t i = 0; i < 10; ++i) {
    records.push_back(Record(0x0005, {i, i, i, i}));
  }
  records.push_back(kEnd);
  const auto answer = ReadKeyExchangeAnswer(Join(records));
  ASSERT_EQ(answer.outcome, KeyExchangeAnswer::Outcome::kAgreed);
  // Eleven cookies are not empty: the long one and i = 0 to 9. The first eight are kept in order
  // of arrival, the long one and i = 0 to 6, so the last holds sixes.
  ASSERT_EQ(answer.cookies.size(), 8u);
  EXPECT_EQ(answer.cookies.front(), Bytes(1024, 2));
  EXPECT_EQ(answer.cookies.back(), (Bytes{6, 6, 6, 6}));
}

// Input that stops before the end record is kIncomplete, not kMalformed, since further bytes could
// still complete it. A missing protocol or algorithm record means nothing in common, while a
// repeated one is malformed. Error and warning records both count as a refusal. 0xC321 is the type
// 0x4321 of the agreement test with the critical bit set, which turns a record that may be ignored
// into one that may not.
TEST(KeyExchangeAnswerTest, EveryOtherAnswerIsNamed) {
  using Outcome = KeyExchangeAnswer::Outcome;
  struct Case {
    const char* name;
    Bytes bytes;
    Outcome outcome;
  };
  // The end record is four bytes of header with no body, so dropping the last byte cuts into its
  // length.
  const Bytes agreed = Join({kNtpv4, kSiv, kCookie, kEnd});
  for (const Case& c : {
           Case{"Nothing", {}, Outcome::kIncomplete},
           Case{"NoEndYet", Join({kNtpv4, kSiv, kCookie}), Outcome::kIncomplete},
           Case{"CutInTheLastRecord", Bytes(agreed.begin(), agreed.end() - 1), Outcome::kIncomplete},
           Case{"Error", Join({Record(0x8002, {0, 1}), kEnd}), Outcome::kRefused},
           Case{"Warning", Join({kNtpv4, Record(0x8003, {0, 0}), kEnd}), Outcome::kRefused},
           Case{"UnknownCritical", Join({kNtpv4, kSiv, kCookie, Record(0xC321, {}), kEnd}),
                Outcome::kUnknownCriticalRecord},
           Case{"NoProtocolRecord", Join({kSiv, kCookie, kEnd}), Outcome::kNoCommonProtocol},
           Case{"EmptyProtocolRecord", Join({Record(0x8001, {}), kSiv, kCookie, kEnd}),
                Outcome::kNoCommonProtocol},
           Case{"AnotherProtocol", Join({Record(0x8001, {0x80, 0x01}), kSiv, kCookie, kEnd}),
                Outcome::kNoCommonProtocol},
           Case{"NoAlgorithm", Join({kNtpv4, kCookie, kEnd}), Outcome::kNoCommonAlgorithm},
           Case{"AnotherAlgorithm", Join({kNtpv4, Record(0x8004, {0, 30}), kCookie, kEnd}),
                Outcome::kNoCommonAlgorithm},
           Case{"NoCookie", Join({kNtpv4, kSiv, kEnd}), Outcome::kNoCookie},
           Case{"TwoProtocolRecords", Join({kNtpv4, kNtpv4, kSiv, kCookie, kEnd}), Outcome::kMalformed},
           // chrony refuses a second algorithm record too, even one that agrees.
           Case{"TwoAlgorithmRecords", Join({kNtpv4, kSiv, kSiv, kCookie, kEnd}), Outcome::kMalformed},
           Case{"OddAlgorithmList", Join({kNtpv4, Record(0x8004, {0, 15, 0}), kCookie, kEnd}),
                Outcome::kMalformed},
           Case{"OnlyAnEmptyCookie", Join({kNtpv4, kSiv, Record(0x0005, {}), kEnd}), Outcome::kNoCookie},
           // A cookie is sent back as given: a longer one would make this
           // client send a datagram of the server's choosing.
           Case{"ACookieOver1024Bytes", Join({kNtpv4, kSiv, kCookie, Record(0x0005, Bytes(1025, 1)), kEnd}),
                Outcome::kMalformed},
           Case{"EndNotCritical", Join({kNtpv4, kSiv, kCookie, Record(0x0000, {})}), Outcome::kMalformed},
           Case{"EndWithABody", Join({kNtpv4, kSiv, kCookie, Record(0x8000, {0, 0})}), Outcome::kMalformed},
           Case{"ProtocolNotCritical", Join({Record(0x0001, {0, 0}), kSiv, kCookie, kEnd}), Outcome::kMalformed},
           Case{"TwoServers",
                Join({kNtpv4, kSiv, kCookie, Record(0x8006, {'a'}), Record(0x8006, {'b'}), kEnd}),
                Outcome::kMalformed},
           Case{"TwoPorts",
                Join({kNtpv4, kSiv, kCookie, Record(0x8007, {0, 1}), Record(0x8007, {0, 2}), kEnd}),
                Outcome::kMalformed},
           Case{"ShortPort", Join({kNtpv4, kSiv, kCookie, Record(0x8007, {1}), kEnd}),
                Outcome::kMalformed},
           Case{"PortZero", Join({kNtpv4, kSiv, kCookie, Record(0x8007, {0, 0}), kEnd}),
                Outcome::kMalformed},
           Case{"ServerWithAZero", Join({kNtpv4, kSiv, kCookie, Record(0x8006, {'a', 0}), kEnd}),
                Outcome::kMalformed},
       }) {
    EXPECT_EQ(ReadKeyExchangeAnswer(c.bytes).outcome, c.outcome) << c.name;
  }
}

// AES-SIV-CMAC-256 takes a key of 32 bytes, half for the CMAC and half for the encryption.
const Bytes kKey(32, 0x42);

// The returned function holds a reference to the key, not a copy: the key must outlive it and have
// at least 32 bytes.
Seal SealWith(const Bytes& key) {
  return [&key](std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> associatedData,
                std::span<const std::uint8_t> plaintext) {
    return platform::SealAesSivCmac256(platform::AeadKey(key.data(), 32), nonce, associatedData,
                                       plaintext);
  };
}

// A reply as a server builds one: the header, the client's Unique
// Identifier, and an Authenticator over both with the key given.
Bytes ServerReply(const Bytes& uniqueId, const Bytes& key, const Bytes& plaintext = {}) {
  NtpPacket header;
  // 0x24 is leap 0, version 4, mode 4 (server).
  header.bytes[0] = 0x24;
  const Bytes nonce(16, 0x07);
  // The request's own layout serves: cookie field left out by an empty one.
  Bytes reply(header.bytes.begin(), header.bytes.end());
  // An extension field's length counts its own four header bytes, so an identifier of 32 bytes
  // gives 36. The high byte is fixed at 0, which limits the identifier to 251 bytes, and it must
  // be a multiple of four long, as no padding is added here.
  reply.insert(reply.end(), {0x01, 0x04, 0x00, static_cast<std::uint8_t>(4 + uniqueId.size())});
  reply.insert(reply.end(), uniqueId.begin(), uniqueId.end());
  // Sealed before the Authenticator is appended, because the associated data is the reply as it
  // stands now: header and Unique Identifier. The ciphertext is 16 bytes longer than the
  // plaintext.
  const auto ciphertext = SealWith(key)(nonce, reply, plaintext);
  // Two lengths of two bytes each, the nonce and the ciphertext. With three bytes of plaintext
  // that is 4 + 16 + 19 = 39, so the field length below becomes 4 + 40 = 44.
  const std::size_t body = 4 + nonce.size() + ciphertext->size();
  reply.insert(reply.end(), {0x04, 0x04, 0x00, static_cast<std::uint8_t>(4 + (body + 3) / 4 * 4)});
  // The ciphertext's length is written without padding, so a reader can tell where it ends and the
  // zeros begin.
  reply.insert(reply.end(), {0x00, 0x10, 0x00, static_cast<std::uint8_t>(ciphertext->size())});
  reply.insert(reply.end(), nonce.begin(), nonce.end());
  reply.insert(reply.end(), ciphertext->begin(), ciphertext->end());
  // Pads the datagram to the field length already written: 127 bytes become 128 with three bytes
  // of plaintext, while 124 stay as they are with none.
  reply.resize(reply.size() + (4 - reply.size() % 4) % 4, 0);
  return reply;
}

TEST(NtsRequestTest, IsNtpv4WithItsFieldsAndAnAuthenticatorOverThem) {
  NtpPacket header;
  // 0x1B says version 3, client. The request must come out as version 4, since extension fields
  // belong to NTPv4, with the rest of the header kept; byte 47, the last of the transmit
  // timestamp, stands for that.
  header.bytes[0] = 0x1B;
  header.bytes[47] = 0x99;
  const Bytes uniqueId(32, 0xAB);
  const Bytes cookie{1, 2, 3, 4, 5};
  const Bytes nonce(16, 0xCD);
  const auto request = BuildNtsRequest(header, uniqueId, cookie, nonce, SealWith(kKey));
  ASSERT_TRUE(request.has_value());
  // Header 48; identifier 4 + 32; cookie 4 + 5 padded to 12; Authenticator 4 + 4 + 16 of nonce +
  // 16 of ciphertext, the plaintext being empty.
  ASSERT_EQ(request->size(), 48u + 36u + 12u + 40u);
  EXPECT_EQ((*request)[0], 0x23);  // leap 0, version 4, client
  EXPECT_EQ((*request)[47], 0x99);
  EXPECT_EQ(Bytes(request->begin() + 48, request->begin() + 52), (Bytes{0x01, 0x04, 0x00, 36}));
  EXPECT_EQ(Bytes(request->begin() + 84, request->begin() + 96),
            (Bytes{0x02, 0x04, 0x00, 12, 1, 2, 3, 4, 5, 0, 0, 0}));
  EXPECT_EQ(Bytes(request->begin() + 96, request->begin() + 100), (Bytes{0x04, 0x04, 0x00, 40}));
  EXPECT_EQ(Bytes(request->begin() + 100, request->begin() + 104), (Bytes{0x00, 16, 0x00, 16}));
  // The server opens it with the same key over everything before it.
  const std::span<const std::uint8_t> whole(*request);
  // The Authenticator starts at 96, so the first 96 bytes are the associated data. Its header, its
  // two lengths and the nonce take 4 + 4 + 16 bytes, which puts the ciphertext at 120.
  EXPECT_TRUE(platform::OpenAesSivCmac256(platform::AeadKey(kKey.data(), 32), nonce,
                                          whole.first(96), whole.subspan(120)));
  const Bytes otherKey(32, 0x43);
  EXPECT_FALSE(platform::OpenAesSivCmac256(platform::AeadKey(otherKey.data(), 32), nonce,
                                           whole.first(96), whole.subspan(120)));
}

TEST(NtsReplyFieldsTest, NameTheUniqueIdentifierAndWhatTheAuthenticatorCovers) {
  const Bytes uniqueId(32, 0x5A);
  const Bytes reply = ServerReply(uniqueId, kKey, {1, 2, 3});
  const auto fields = ReadNtsReplyFields(reply);
  ASSERT_TRUE(fields.has_value());
  EXPECT_EQ(fields->uniqueId, uniqueId);
  // Coverage stops where the Authenticator field itself begins.
  EXPECT_EQ(fields->authenticatedBytes, 48u + 36u);
  EXPECT_EQ(fields->nonce, Bytes(16, 0x07));
  EXPECT_EQ(platform::OpenAesSivCmac256(platform::AeadKey(kKey.data(), 32), fields->nonce,
                                        std::span(reply).first(fields->authenticatedBytes),
                                        fields->ciphertext),
            (Bytes{1, 2, 3}));
  EXPECT_EQ(ReadNtsUniqueIdentifier(reply), uniqueId);

  // A flipped byte anywhere it covers fails the authentication.
  for (const std::size_t at : {std::size_t{40}, std::size_t{60}, reply.size() - 20}) {
    // Byte 40 lies in the header's transmit timestamp and byte 60 in the identifier. The reply is
    // 128 bytes long, so size - 20 is 108, the first byte of the ciphertext.
    Bytes changed = reply;
    changed[at] ^= 0x01;
    const auto changedFields = ReadNtsReplyFields(changed);
    // None of these bytes is a type or a length, so the fields still parse and the failure below
    // comes from the authentication alone.
    ASSERT_TRUE(changedFields.has_value()) << at;
    EXPECT_FALSE(platform::OpenAesSivCmac256(platform::AeadKey(kKey.data(), 32), changedFields->nonce,
                                             std::span(changed).first(changedFields->authenticatedBytes),
                                             changedFields->ciphertext))
        << at;
  }
}

TEST(NtsReplyFieldsTest, MalformedOrUnauthenticatedFieldsGiveNone) {
  const Bytes uniqueId(32, 0x5A);
  const Bytes reply = ServerReply(uniqueId, kKey);
  struct Case {
    const char* name;
    Bytes bytes;
  };
  // Byte 51 is the low byte of the Unique Identifier's length, the field starting at 48. 35 breaks
  // the multiple of four; 200 would end at 248 in a reply of 124 bytes.
  Bytes lengthNotFour = reply;
  lengthNotFour[51] = 35;
  Bytes lengthPastTheEnd = reply;
  lengthPastTheEnd[51] = 200;
  Bytes nonceTooLong = reply;
  // The low byte of the nonce's length, after the Authenticator's header of four bytes: 0xF0
  // claims 240 bytes in a field of 40.
  nonceTooLong[48 + 36 + 5] = 0xF0;
  // The Unique Identifier after the Authenticator is not authenticated.
  Bytes identifierAfter(reply.begin(), reply.begin() + 48);
  identifierAfter.insert(identifierAfter.end(), reply.begin() + 84, reply.end());
  identifierAfter.insert(identifierAfter.end(), reply.begin() + 48, reply.begin() + 84);
  for (const Case& c : {Case{"HeaderOnly", Bytes(reply.begin(), reply.begin() + 48)},
                        Case{"Short", Bytes(reply.begin(), reply.begin() + 40)},
                        Case{"LengthNotAMultipleOfFour", lengthNotFour},
                        Case{"LengthPastTheEnd", lengthPastTheEnd},
                        Case{"NonceLongerThanTheField", nonceTooLong},
                        Case{"IdentifierAfterTheAuthenticator", identifierAfter}}) {
    EXPECT_FALSE(ReadNtsReplyFields(c.bytes).has_value()) << c.name;
  }
}

TEST(NtsReplyFieldsTest, AFieldMayEndAtTheLastByteAndNotOnePast) {
  const Bytes reply = ServerReply(Bytes(32, 0x5A), kKey);
  // The Authenticator is the last field: its ciphertext ends the datagram.
  const std::size_t authenticator = 48 + 36;
  // The low byte of the ciphertext's length; the one before it is the high byte.
  const std::size_t ciphertextLength = authenticator + 7;
  // The unchanged reply must parse, or the refusals below would prove nothing about the bounds.
  ASSERT_TRUE(ReadNtsReplyFields(reply).has_value());
  Bytes onePast = reply;
  // 16 becomes 17. The empty plaintext left no padding, so a single byte more already passes the
  // end.
  ++onePast[ciphertextLength];
  EXPECT_FALSE(ReadNtsReplyFields(onePast).has_value());
  // The field's own length, likewise.
  Bytes fieldPast = reply;
  // Raised by four, from 40 to 44, to stay a multiple of four: what is tested is the end of the
  // datagram, not the alignment.
  fieldPast[authenticator + 3] += 4;
  EXPECT_FALSE(ReadNtsReplyFields(fieldPast).has_value());
  // A datagram cut to end inside the field.
  EXPECT_FALSE(ReadNtsReplyFields(Bytes(reply.begin(), reply.end() - 1)).has_value());
}

TEST(AuthenticatedReplyTest, OnlyThisRequestsReplyOrItsOwnRefusalCounts) {
  const Bytes ours(32, 0x5A);
  const Bytes another(32, 0x5B);
  NtsAgreement agreement;
  agreement.serverToClientKey.assign(kKey.begin(), kKey.end());
  agreement.clientToServerKey.assign(kKey.begin(), kKey.end());
  // No failure, std::nullopt, is how an accepted reply is reported.
  EXPECT_EQ(CheckAuthenticatedReply(ServerReply(ours, kKey), agreement, ours), std::nullopt);
  // Authenticated by the server, but the answer to another request.
  EXPECT_EQ(CheckAuthenticatedReply(ServerReply(another, kKey), agreement, ours),
            NtsFailure::kNotAuthenticated);
  EXPECT_EQ(CheckAuthenticatedReply(ServerReply(ours, Bytes(32, 0x43)), agreement, ours),
            NtsFailure::kNotAuthenticated);
  // A refusal is unauthenticated: it counts only with this request's
  // Unique Identifier, which only the server saw.
  const auto refusal = [](const Bytes& uniqueId) {
    Bytes datagram(48, 0);
    // 0xE4 is leap 3 (not synchronised), version 4, server. The stratum in byte 1 stays 0, which
    // makes bytes 12 to 15 a kiss code.
    datagram[0] = 0xE4;
    datagram[12] = 'N', datagram[13] = 'T', datagram[14] = 'S', datagram[15] = 'N';
    // An empty identifier leaves the field out altogether, giving a bare header of 48 bytes that
    // anyone could have sent.
    if (!uniqueId.empty()) {
      datagram.insert(datagram.end(), {0x01, 0x04, 0x00, static_cast<std::uint8_t>(4 + uniqueId.size())});
      datagram.insert(datagram.end(), uniqueId.begin(), uniqueId.end());
    }
    return datagram;
  };
  EXPECT_EQ(CheckAuthenticatedReply(refusal(ours), agreement, ours), NtsFailure::kNtsRefusal);
  EXPECT_EQ(CheckAuthenticatedReply(refusal(another), agreement, ours), NtsFailure::kNotAuthenticated);
  EXPECT_EQ(CheckAuthenticatedReply(refusal({}), agreement, ours), NtsFailure::kNotAuthenticated);
}

TEST(NtsRefusalTest, IsTheKissCodeNtsn) {
  NtpPacket reply;
  reply.bytes[12] = 'N', reply.bytes[13] = 'T', reply.bytes[14] = 'S', reply.bytes[15] = 'N';
  EXPECT_TRUE(IsNtsRefusal(reply));
  // With a stratum other than 0 the same four letters are a reference identifier, not a kiss code.
  reply.bytes[1] = 2;
  EXPECT_FALSE(IsNtsRefusal(reply));
  // Back to stratum 0, so that the last letter alone decides the next check.
  reply.bytes[1] = 0;
  reply.bytes[15] = 'K';
  EXPECT_FALSE(IsNtsRefusal(reply));
}

}  // namespace
}  // namespace quorix::sync
