// Roughtime's messages and checks against the three request/response pairs
// of RFC 10049's Appendix B: a client's chained queries to three servers,
// each answer checked as the RFC's own numbers say.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "sync/roughtime.h"
#include "sync/roughtime_list.h"
#include "sync/roughtime_query.h"
#include "tests/support/roughtime_responder.h"

namespace quorix::sync {
namespace {

// Each request's bytes up to its last nonzero one; the rest is ZZZZ's zeros
// up to the 1036 bytes of the packet.
const char* const kRequestStarts[] = {
     "Uk9VR0hUSU0ABAAABQAAAAQAAAAkAAAARAAAAEgAAABWRVIAU1JWAE5PTkNUWVBFWlpaWgEAAACf4gKLPdPfiNTv"
     "93lrhNqYgyehDgMyHFmA1BrAhM1QEDBh9lBlN6LUye6zghiqSWMwyNm0IucxQxW3zTMrwj4dAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAA",
     "Uk9VR0hUSU0ABAAABQAAAAQAAAAkAAAARAAAAEgAAABWRVIAU1JWAE5PTkNUWVBFWlpaWgEAAABFCvadUKPN/U9O"
     "XqFalVFnv/EhsAuPPpBYfo5MDULZKv335kbNTZcsYLM96o77yLbvvRk1fm2TQB4yKxbP1jzeAAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAA",
     "Uk9VR0hUSU0ABAAABQAAAAQAAAAkAAAARAAAAEgAAABWRVIAU1JWAE5PTkNUWVBFWlpaWgEAAADmAab6GlTSr3xR"
     "mwwwvRjW6EKRhtyWYYWZHZIGnF8w2b4DuIICvoCWTwCaupBfcOEwV+RqBWB6L1JUGn+ot8+9AAAAAAAAAAAAAAAA"
     "AAAAAAAAAAAAAAAA"};
// The three arrays and kRequestStarts share one index: response i answers Request(i) and verifies
// under Key(i). Their order matters too, because the nonce of request i is derived from response i
// - 1.
const char* const kResponses[] = {
     "Uk9VR0hUSU2UAQAABwAAAEAAAABgAAAAZAAAAGQAAADAAAAAWAEAAFNJRwBOT05DVFlQRVBBVEhTUkVQQ0VSVElO"
     "RFhBWL64CToGs4v/4UtfN/80HLFiA09vGIDRP/zTjcTj8/1DlZWCsVja6RlfwaYnc1wfJqThfhcuSDonrTGyKngB"
     "MGH2UGU3otTJ7rOCGKpJYzDI2bQi5zFDFbfNMyvCPh0BAAAABQAAAAQAAAAIAAAAEAAAABQAAABWRVIAUkFESU1J"
     "RFBWRVJTUk9PVAEAAAADAAAAQ0u4aQAAAAABAAAAc86AWYB/O3Kxzsx4d5P5cbSOftJUA8bWVtVrQ3tc+b0CAAAA"
     "QAAAAFNJRwBERUxFI2B5tbj5ePjVKYE0PAL1NmgZOAsqh/E2from9Ol5BAnVcLje0C6exbXY8hE3dRvYV01Alru8"
     "Ocle+jOZT5r8AwMAAAAgAAAAKAAAAFBVQktNSU5UTUFYVKqljhhqi4A54vW20e+slwViPyxybNnqKXzimIiIUHQM"
     "aBCvaQAAAADYyd9pAAAAAAAAAAA=",
     "Uk9VR0hUSU2UAQAABwAAAEAAAABgAAAAZAAAAGQAAADAAAAAWAEAAFNJRwBOT05DVFlQRVBBVEhTUkVQQ0VSVElO"
     "RFj+2I02cCBAfDYzP+8znW6bICqVrAF23xNLfM+Qycmkpfp1+BQSb4l/6mRll66l2VIfPSQzigl2V5OJgQzGEBcG"
     "/ffmRs1Nlyxgsz3qjvvItu+9GTV+bZNAHjIrFs/WPN4BAAAABQAAAAQAAAAIAAAAEAAAABQAAABWRVIAUkFESU1J"
     "RFBWRVJTUk9PVAEAAAADAAAAw/m2aQAAAAABAAAAS8ROJoXIPSlO9yN+uREb+/UiOJJqCjx3VWZ/vD2FqBMCAAAA"
     "QAAAAFNJRwBERUxFw0MFQMiDoHySot8rlnV83Vqaa3qTrAY15W1TzqNuAurOvreNw08BfUwxF7BQ/b/JCwCQcqtD"
     "5uRYsvikvuyLCwMAAAAgAAAAKAAAAFBVQktNSU5UTUFYVCQs/eCxtWjVrXyse0SeojyZdNFkOwe3B3nLHtHJZK/9"
     "gRCvaQAAAADxyd9pAAAAAAAAAAA=",
     "Uk9VR0hUSU2UAQAABwAAAEAAAABgAAAAZAAAAGQAAADAAAAAWAEAAFNJRwBOT05DVFlQRVBBVEhTUkVQQ0VSVElO"
     "RFg8MlhdCJeQ2qzN6b9q646W9kB+XmAdSg7ToU1gj3AD8AP8eCHfduMBE0E8j4/LqWIr72zWQx8Y1U/1uxs97yMA"
     "vgO4ggK+gJZPAJq6kF9w4TBX5GoFYHovUlQaf6i3z70BAAAABQAAAAQAAAAIAAAAEAAAABQAAABWRVIAUkFESU1J"
     "RFBWRVJTUk9PVAEAAAADAAAAw/m2aQAAAAABAAAA6ho4+0Cml+VJbqU7hsF717uusV2HYvRbU9CdjJE/Zn0CAAAA"
     "QAAAAFNJRwBERUxFM9Fvq8T9kOrxcS7jviCPHe44HX/75Je1hafPJ0f8NoASy29EgD7C0c/LMxXiXxEwyuxYTPN9"
     "oseAr9XIt68uDwMAAAAgAAAAKAAAAFBVQktNSU5UTUFYVMxBDiNG247IO4onsGcjFHsA3vP+arl+s0lBLhXw0c1R"
     "lBCvaQAAAAAEyt9pAAAAAAAAAAA="};
// Key(0) and Key(1) also appear as literal text in the list that
// ReadsServersAndNamesWhatItPassesOver parses, so a change here must be made there as well.
const char* const kKeys[] = {"FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=",
                             "l9cdSuR8dFxtG9aJo9pWzUXaX8pftNG4UDC45Qk3znc=",
                             "lRhHag6fn2wZQ6idy10ChgpRgks3gvdMM2hWNeJNgXg="};
// The first entry is null because the first query has no earlier response to chain from. Decoded
// must not be given it, since a std::string cannot be built from a null pointer; loops over this
// array start at 1.
const char* const kRands[] = {nullptr, "v/DirVBRQLGtictYD7mN3px02UlMT4J3haTRomt1NNM=",
                              "lMvMVoLsakxc5ZmMzEFQ8hh1FaDo2gCXXIX/L4QPSxQ="};
// The 12 bytes are the packet header, an eight-byte magic and a four-byte length, and the 1024 are
// the message with its padding.
constexpr std::size_t kRequestPacketBytes = 12 + 1024;

// Cuts the text to whole groups of four, because DecodeBase64 refuses other lengths: 10 characters
// become 8, which give 6 bytes. Whatever is cut from a request start must stand for zeros, since
// Request() puts only zeros back. Text that does not decode records a failure and yields empty
// bytes, so the caller carries on.
Bytes Decoded(std::string text) {
  text.resize(text.size() / 4 * 4);
  const auto bytes = DecodeBase64(text);
  EXPECT_TRUE(bytes.has_value()) << text;
  return bytes.value_or(Bytes{});
}

Bytes Request(int i) {
  Bytes bytes = Decoded(kRequestStarts[i]);
  // The padding has to be complete before any check: the signed tree covers the whole request
  // packet, so a request left short would not be found in it.
  bytes.resize(kRequestPacketBytes, 0);
  return bytes;
}

// Turns a run of bytes into a fixed-size array. A wrong size records a failure but does not stop
// the test; the copy is then limited to the shorter of the two, and missing bytes stay zero.
template <std::size_t N>
std::array<std::uint8_t, N> Array(const Bytes& bytes) {
  std::array<std::uint8_t, N> array{};
  EXPECT_EQ(bytes.size(), N);
  std::copy_n(bytes.begin(), std::min(N, bytes.size()), array.begin());
  return array;
}

RoughtimeKey Key(int i) { return Array<kRoughtimeKeyBytes>(Decoded(kKeys[i])); }

// Finds the value of one tag in a whole packet. The packet must parse, as both reading steps are
// dereferenced unchecked. The result is a view and not a copy, so callers keep the packet in a
// named variable for as long as they use it.
std::span<const std::uint8_t> Value(std::span<const std::uint8_t> packet, std::uint32_t tag) {
  const auto message = ReadRoughtimeMessage(*ReadRoughtimePacket(packet));
  for (const auto& [found, value] : *message) {
    if (found == tag) return value;
  }
  ADD_FAILURE() << "no tag " << tag;
  return {};
}

TEST(RoughtimeAppendixTest, EachAnswerIsValidAndTheFirstServerIsTheOneOutOfOrder) {
  std::vector<RoughtimeReading> readings;
  for (int i = 0; i < 3; ++i) {
    const auto checked = CheckRoughtimeResponse(Request(i), Decoded(kResponses[i]), Key(i));
    // The streamed text is evaluated only when the assertion fails, so std::get<RoughtimeFailure>
    // does not run, and throw, on an answer that holds a reading.
    ASSERT_TRUE(std::holds_alternative<RoughtimeReading>(checked))
        << i << ": failure " << static_cast<int>(std::get<RoughtimeFailure>(checked));
    readings.push_back(std::get<RoughtimeReading>(checked));
    EXPECT_EQ(readings.back().radius, 3u);
    EXPECT_EQ(readings.back().version, kRoughtimeVersion1);
  }
  // 2026-03-16 18:26:11, then a day earlier twice: the first answer claims
  // a time that the two after it, both later, contradict; those two agree.
  EXPECT_EQ(readings[0].midpoint, 1773685571);
  EXPECT_EQ(readings[1].midpoint, 1773599171);
  EXPECT_EQ(readings[2].midpoint, 1773599171);
  // The pair gives the earlier query's index, then the later one's. Reading 0 allows nothing
  // before 1773685571 - 3 = 1773685568, while reading 1, asked later, allows nothing after
  // 1773599171 + 3 = 1773599174.
  EXPECT_EQ(FirstOutOfOrder(readings), std::optional(std::pair<std::size_t, std::size_t>{0, 1}));
  EXPECT_EQ(FirstOutOfOrder(std::span(readings).subspan(1)), std::nullopt);
}

// Recomputes each nonce from the whole previous response packet and the client's random bytes,
// then compares it with the nonce the request carried. This chain is what proves the order in
// which the answers were obtained.
TEST(RoughtimeAppendixTest, EachNonceChainsThePreviousResponse) {
  for (int i = 1; i < 3; ++i) {
    const RoughtimeNonce nonce =
        ChainedRoughtimeNonce(Decoded(kResponses[i - 1]), Array<kRoughtimeNonceBytes>(Decoded(kRands[i])));
    const Bytes request = Request(i);
    EXPECT_TRUE(std::ranges::equal(nonce, Value(request, RoughtimeTag("NONC")))) << i;
  }
}

TEST(RoughtimeAppendixTest, AFlippedBitAnywhereIsRefused) {
  const Bytes request = Request(1);
  const Bytes response = Decoded(kResponses[1]);
  for (std::size_t at = 0; at < response.size(); ++at) {
    Bytes changed = response;
    // One bit is flipped in each byte, and its position moves with the byte: byte 13 has 13 % 8 =
    // 5, so the mask is 0x20. Only refusal is expected, not a particular failure, since that
    // depends on which field the byte belongs to.
    changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    EXPECT_TRUE(std::holds_alternative<RoughtimeFailure>(CheckRoughtimeResponse(request, changed, Key(1))))
        << "response byte " << at;
  }
  // The same for the request, including its zero padding: the response is left intact, so the
  // refusal has to come from comparing it with the request.
  for (std::size_t at = 0; at < request.size(); ++at) {
    Bytes changed = request;
    changed[at] ^= static_cast<std::uint8_t>(1u << (at % 8));
    EXPECT_TRUE(std::holds_alternative<RoughtimeFailure>(CheckRoughtimeResponse(changed, response, Key(1))))
        << "request byte " << at;
  }
}

TEST(RoughtimeAppendixTest, EachCheckNamesItsFailure) {
  const Bytes request = Request(0);
  const Bytes response = Decoded(kResponses[0]);
  // Maps a valid reading to -1, so that an answer accepted by mistake shows as a mismatch in the
  // expectations below instead of an exception from std::get.
  const auto failure = [&](const Bytes& req, const Bytes& resp, const RoughtimeKey& key) {
    const auto checked = CheckRoughtimeResponse(req, resp, key);
    return std::holds_alternative<RoughtimeFailure>(checked) ? std::get<RoughtimeFailure>(checked)
                                                              : static_cast<RoughtimeFailure>(-1);
  };
  // Another server's key did not sign this one's certificate.
  EXPECT_EQ(failure(request, response, Key(1)), RoughtimeFailure::kBadDelegation);
  // The answer to another request.
  EXPECT_EQ(failure(Request(1), response, Key(0)), RoughtimeFailure::kWrongNonce);
  // The right nonce, but a request the signed tree does not hold (its
  // padding differs).
  Bytes padded = request;
  // The nonce is untouched, so that check passes and the tree check is reached. The case before
  // relies on the same order: another request is absent from the tree too, yet the wrong nonce is
  // what must be reported.
  padded.back() = 1;
  EXPECT_EQ(failure(padded, response, Key(0)), RoughtimeFailure::kNotInTree);
  Bytes cut = response;
  // With one byte gone the packet no longer has the length its header states, so it is refused as
  // malformed before any signature matters.
  cut.pop_back();
  EXPECT_EQ(failure(request, cut, Key(0)), RoughtimeFailure::kMalformed);
}

TEST(RoughtimeRequestTest, IsPaddedNamesTheServerAndAsksForBothVersions) {
  const Bytes appendixRequest = Request(0);
  const auto appendixNonce = Value(appendixRequest, RoughtimeTag("NONC"));
  const RoughtimeNonce nonce = Array<kRoughtimeNonceBytes>(Bytes(appendixNonce.begin(), appendixNonce.end()));
  // Built from the nonce and key of the Appendix's first request, so that its fields can be
  // compared with published bytes.
  const Bytes request = BuildRoughtimeRequest(nonce, Key(0));
  ASSERT_EQ(request.size(), kRequestPacketBytes);
  const auto message = ReadRoughtimeMessage(*ReadRoughtimePacket(request));
  ASSERT_TRUE(message);
  std::vector<std::uint32_t> tags;
  for (const auto& [tag, value] : *message) tags.push_back(tag);
  // Tags are compared as little-endian numbers, so the last character weighs most. VER with its
  // zero byte is 0x00524556 and SRV is 0x00565253, which puts VER first although S comes before V
  // in the alphabet. The zero byte is written out because a tag is always four bytes.
  EXPECT_EQ(tags, (std::vector<std::uint32_t>{RoughtimeTag("VER\0"), RoughtimeTag("SRV\0"), RoughtimeTag("NONC"),
                                              RoughtimeTag("TYPE"), RoughtimeTag("ZZZZ")}));
  // Two little-endian words in ascending order, 1 and 0x8000000c.
  EXPECT_TRUE(std::ranges::equal(Value(request, RoughtimeTag("VER\0")),
                                 Bytes{1, 0, 0, 0, 0x0c, 0, 0, 0x80}));
  // The key's name as the Appendix's client wrote it.
  EXPECT_TRUE(std::ranges::equal(Value(request, RoughtimeTag("SRV\0")), Value(appendixRequest, RoughtimeTag("SRV\0"))));
  EXPECT_TRUE(std::ranges::equal(Value(request, RoughtimeTag("NONC")), nonce));
  EXPECT_TRUE(std::ranges::equal(Value(request, RoughtimeTag("TYPE")), Bytes{0, 0, 0, 0}));
}

// A message is a count of pairs, one offset fewer than that, the tags in ascending order, and then
// the values. The first value has no offset because it starts at 0, and the last runs to the end
// of the message. Each refused case breaks one of these rules.
TEST(RoughtimeMessageTest, OnlyWellFormedMessagesAreRead) {
  // Little-endian, as the format wants it: 4 becomes the bytes 4, 0, 0, 0.
  const auto word = [](std::uint32_t value) {
    return Bytes{static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                 static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  const Bytes four(4, 7);
  const std::uint32_t a = RoughtimeTag("AAAA");
  const std::uint32_t b = RoughtimeTag("BBBB");
  struct Case {
    const char* what;
    Bytes message;
    bool read;
  };
  // In the first case offset 4 splits eight bytes into two values of four. In the second, offset 4
  // is exactly the end of the four value bytes, which is allowed, while 12 is past the end of
  // eight. A count of 3 needs 4 + 8 + 12 = 24 bytes before any value, and that message has only
  // 20. The offsets 8 and 4 both lie within twelve bytes, so only their order is wrong.
  const Case cases[] = {
      {"two values", join({word(2), word(4), word(a), word(b), four, four}), true},
      {"an empty last value", join({word(2), word(4), word(a), word(b), four}), true},
      {"no pairs", word(0), false},
      {"more pairs than bytes", join({word(3), word(4), word(a), word(b), four}), false},
      {"tags in the wrong order", join({word(2), word(4), word(b), word(a), four, four}), false},
      {"a tag twice", join({word(2), word(4), word(a), word(a), four, four}), false},
      {"an offset not a multiple of four", join({word(2), word(2), word(a), word(b), four, four}), false},
      {"an offset past the end", join({word(2), word(12), word(a), word(b), four, four}), false},
      {"offsets going back", join({word(3), word(8), word(4), word(a), word(b), word(RoughtimeTag("CCCC")),
                                   four, four, four}), false},
      {"a last value not whole words", join({word(1), word(a), Bytes{1, 2, 3}}), false},
      {"three bytes", Bytes{1, 0, 0}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadRoughtimeMessage(c.message).has_value(), c.read) << c.what;
  }
}

TEST(RoughtimeListTest, ReadsServersAndNamesWhatItPassesOver) {
  RoughtimeList list;
  // Covers what a hand-written file may hold: comments on their own or after an entry, a CRLF
  // ending, a blank line, and a tab or a space before the key.
  ReadRoughtimeList(
      "# trusted servers\n"
      "roughtime.example:2002 FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=  # comment\r\n"
      "\n"
      "[::1]:2003\tl9cdSuR8dFxtG9aJo9pWzUXaX8pftNG4UDC45Qk3znc=\n"
      "roughtime.example:2002 FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=\n"
      "no-port FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=\n"
      "::1:2002 FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=\n"
      "short.example:2002 FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOO=\n"
      "bad.example:70000 FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=\n"
      "nokey.example:2002\n",
      "list", list);
  ASSERT_EQ(list.servers.size(), 2u);
  EXPECT_EQ(list.servers[0].host, "roughtime.example");
  EXPECT_EQ(list.servers[0].port, 2002);
  EXPECT_EQ(list.servers[0].key, Key(0));
  EXPECT_EQ(list.servers[1].host, "::1");
  EXPECT_EQ(list.servers[1].key, Key(1));
  std::vector<std::size_t> lines;
  for (const auto& problem : list.problems) lines.push_back(problem.line);
  // Numbers count from 1 and include comment and blank lines, so they match what an editor shows.
  // In order: no port, an IPv6 address without brackets, a key one character short, a port above
  // 65535, and no key.
  EXPECT_EQ(lines, (std::vector<std::size_t>{6, 7, 8, 9, 10}));
  EXPECT_EQ(list.problems.front().text, "no-port FnDyLV/68ephhLdFJbdEGCdkVvpXDaVe5PYvRDdlOOY=");
}

// Ties the test to the list that is shipped: the path comes from the build, and the number of
// servers and the first two names must be updated when that list changes.
TEST(RoughtimeListTest, ThePackagedListReadsWhole) {
  const RoughtimeList list = ReadRoughtimeListFiles({QUORIX_PACKAGED_ROUGHTIME_LIST});
  EXPECT_TRUE(list.problems.empty()) << list.problems.front().line << ": " << list.problems.front().text;
  ASSERT_EQ(list.servers.size(), 4u);
  EXPECT_EQ(RoughtimeServerName(list.servers.front()), "roughtime.sturdystatistics.com:2002");
  EXPECT_EQ(RoughtimeServerName(list.servers[1]), "time.txryan.com:2002");
}

TEST(RoughtimeListTest, Base64IsReadStrictly) {
  EXPECT_EQ(DecodeBase64("TWFu"), (Bytes{'M', 'a', 'n'}));
  EXPECT_EQ(DecodeBase64("TWE="), (Bytes{'M', 'a'}));
  EXPECT_EQ(DecodeBase64("TQ=="), (Bytes{'M'}));
  // Beside wrong lengths, misplaced padding, a foreign alphabet and a trailing newline, this
  // refuses unused bits that are not zero. In "TR==" R is 17, binary 010001, and only its top two
  // bits belong to the byte; the other four must be zero, as they are for Q, 16, in "TQ==".
  for (const char* bad : {"", "TWE", "TW=u", "T===", "TR==", "TWF=", "TW-u", "TWFu\n"}) {
    EXPECT_EQ(DecodeBase64(bad), std::nullopt) << bad;
  }
}

// Responders on loopback, each signing with keys of its own.
class RoughtimeQueryTest : public ::testing::Test {
 protected:
  // A silent responder costs a test this whole limit, so it is kept short.
  RoughtimeQueryTest() { settings_.replyTimeLimit = std::chrono::milliseconds(300); }

  // Pairs the responder's address with the key it really signs with; a test for a wrong key
  // overwrites the key afterwards.
  RoughtimeServer ServerOf(const testing::RoughtimeResponder& responder) {
    return {"127.0.0.1", responder.port(), responder.publicKey()};
  }
  RoughtimeVerdict Ask(const std::vector<RoughtimeServer>& servers) {
    return AskRoughtimeServers(servers, {}, settings_);
  }

  RoughtimeSettings settings_;
  // GoogleTest builds a new fixture for each test, so request counts start at zero and no lie,
  // radius or batch carries over.
  testing::RoughtimeResponder first_, second_, third_;
};

TEST_F(RoughtimeQueryTest, HonestServersVouchForThisComputersTime) {
  const auto verdict = Ask({ServerOf(first_), ServerOf(second_), ServerOf(third_)});
  ASSERT_EQ(verdict.outcome, RoughtimeVerdict::Outcome::kAgreed);
  EXPECT_EQ(verdict.vouching.size(), 3u);
  EXPECT_EQ(verdict.vouching[0], "127.0.0.1:" + std::to_string(first_.port()));
  // The answers carry whole seconds, so even honest servers on this computer's clock can seem up
  // to about a second away from it.
  EXPECT_LT(std::chrono::abs(verdict.offset), std::chrono::seconds(2));
}

TEST_F(RoughtimeQueryTest, AnAnswerSignedForABatchIsFoundInItsTree) {
  // The first argument is the leaf's index and the second the length of the path. Indexes 5 and 2
  // take opposite turns at each of three levels. The third responder's index 4 needs three bits
  // but its path has two, which reach only 0 to 3, so its answer is refused and two valid ones
  // remain.
  first_.SetBatch(0b101, 3);
  second_.SetBatch(0b010, 3);
  third_.SetBatch(0b100, 2);  // an index bit beyond the path's length
  const auto verdict = Ask({ServerOf(first_), ServerOf(second_), ServerOf(third_)});
  EXPECT_EQ(verdict.outcome, RoughtimeVerdict::Outcome::kAgreed);
  EXPECT_EQ(verdict.valid, 2u);
}

TEST_F(RoughtimeQueryTest, AskingStopsOnceEnoughAnswersAgree) {
  settings_.answersWanted = 2;
  EXPECT_EQ(Ask({ServerOf(first_), ServerOf(second_), ServerOf(third_)}).outcome,
            RoughtimeVerdict::Outcome::kAgreed);
  // Servers are asked in list order, one after another, so two agreeing answers leave the third
  // without a single request.
  EXPECT_EQ(third_.requests(), 0);
}

TEST_F(RoughtimeQueryTest, ALiarBeyondItsRadiusIsNamedAndNothingIsVouchedFor) {
  second_.SetLie(std::chrono::hours(1));
  const auto verdict = Ask({ServerOf(first_), ServerOf(second_), ServerOf(third_)});
  // The first and third servers still agree with each other, but two against one is not enough
  // here: a single contradiction decides the verdict.
  EXPECT_EQ(verdict.outcome, RoughtimeVerdict::Outcome::kContradicted);
  EXPECT_EQ(verdict.contradicting[0], "127.0.0.1:" + std::to_string(second_.port()));
}

TEST_F(RoughtimeQueryTest, AWideRadiusCoversADifference) {
  second_.SetLie(std::chrono::seconds(20));
  // Twenty seconds off with a radius of 30 allows everything from 10 seconds before the true time
  // to 50 after it, so the true time lies inside and the first server is not contradicted.
  second_.SetRadius(30);
  EXPECT_EQ(Ask({ServerOf(first_), ServerOf(second_)}).outcome, RoughtimeVerdict::Outcome::kAgreed);
}

TEST_F(RoughtimeQueryTest, AnAnswerOutsideItsDelegationsValidityIsRefused) {
  // The responder's delegation runs from a day ago to ten years ahead.
  for (const auto lie : {std::chrono::hours(-48), std::chrono::hours(24 * 366 * 11)}) {
    first_.SetLie(std::chrono::duration_cast<std::chrono::seconds>(lie));
    // The count of valid answers is checked and not the outcome, because a single server is too
    // few to agree whether or not its answer holds.
    EXPECT_EQ(Ask({ServerOf(first_)}).valid, 0u) << lie.count();
  }
  // An hour inside the start of the delegation, to show that the refusals above come from its
  // limits and not from the lie itself.
  first_.SetLie(std::chrono::hours(-23));
  EXPECT_EQ(Ask({ServerOf(first_)}).valid, 1u);
}

TEST_F(RoughtimeQueryTest, UnknownKeysAndSilentServersLeaveTooFew) {
  RoughtimeServer impostor = ServerOf(second_);
  impostor.key = first_.publicKey();  // the list trusts another key there
  third_.SetSilent(true);
  const auto verdict = Ask({ServerOf(first_), impostor, ServerOf(third_)});
  EXPECT_EQ(verdict.outcome, RoughtimeVerdict::Outcome::kTooFew);
  EXPECT_EQ(verdict.valid, 1u);
  // Both servers were really asked, once each: the second's answer was turned down for its key,
  // and the third's never came.
  EXPECT_EQ(second_.requests(), 1);
  EXPECT_EQ(third_.requests(), 1);
  EXPECT_EQ(Ask({}).outcome, RoughtimeVerdict::Outcome::kNoServers);
}

TEST(RoughtimeJudgementTest, ALaterAnswerIsOutOfOrderOnlyBeyondBothRadii) {
  // Whole-second stamps: a later answer a second or two earlier than an
  // earlier one is within their radii of one; three is not.
  const auto order = [](std::int64_t laterMidpoint) {
    const std::vector<RoughtimeReading> readings{{1'800'000'000, 1, 1}, {laterMidpoint, 1, 1}};
    return FirstOutOfOrder(readings);
  };
  EXPECT_EQ(order(1'800'000'000 - 1), std::nullopt);
  EXPECT_EQ(order(1'800'000'000 - 2), std::nullopt);
  // With radii of 1 the earlier answer allows nothing before 1'799'999'999. A midpoint 2 lower
  // reaches up to exactly that second and still fits; 3 lower reaches only 1'799'999'998.
  EXPECT_EQ(order(1'800'000'000 - 3), std::optional(std::pair<std::size_t, std::size_t>{0, 1}));
}

TEST(RoughtimeJudgementTest, AnswersAgreeExactlyWhileTheirIntervalsOverlap) {
  // One fixed clock reading for all the answers, so that an offset is simply the midpoint minus
  // 1'800'000'000.
  const platform::ClockReading now{std::chrono::seconds(1'800'000'000)};
  const auto at = [&](std::int64_t midpoint, std::uint32_t radius) {
    return TimedRoughtimeReading{"s" + std::to_string(midpoint), {midpoint, radius, 1}, now};
  };
  // Each interval is widened by a second for the whole seconds it is told in.
  EXPECT_EQ(JudgeRoughtimeReadings({at(1'800'000'000, 3), at(1'800'000'008, 3)}, 2).outcome,
            RoughtimeVerdict::Outcome::kAgreed);
  // Relative to now, the first answer allows -4 to 4. A midpoint of 8 allows 4 to 12 and touches
  // it at 4, which still agrees; a midpoint of 9 allows 5 to 13 and leaves a gap.
  const auto apart = JudgeRoughtimeReadings({at(1'800'000'000, 3), at(1'800'000'009, 3)}, 2);
  EXPECT_EQ(apart.outcome, RoughtimeVerdict::Outcome::kContradicted);
  // The agreed time is the middle of what all of them allow.
  const auto agreed = JudgeRoughtimeReadings({at(1'800'000'100, 10), at(1'800'000'104, 10)}, 2);
  ASSERT_EQ(agreed.outcome, RoughtimeVerdict::Outcome::kAgreed);
  // The two answers allow 89 to 111 and 93 to 115. They share 93 to 111, whose middle is 102.
  EXPECT_EQ(agreed.offset, std::chrono::seconds(102));
  // Within the radii and the second each answer is cut to, all of them.
  EXPECT_EQ(agreed.earliest, std::chrono::seconds(104 - 10 - 1));
  EXPECT_EQ(agreed.latest, std::chrono::seconds(100 + 10 + 1));
  EXPECT_EQ(JudgeRoughtimeReadings({at(1'800'000'000, 3)}, 2).outcome, RoughtimeVerdict::Outcome::kTooFew);
}

}  // namespace
}  // namespace quorix::sync
