/*
 * Checks SNTP packet handling and clock arithmetic against fixed values, with no network and no
 * reading of the clock. Replies are built in memory, either from one good reply that a table entry
 * then alters or by setting just the fields a calculation reads. Most tables pair a parameter
 * struct with a single test body, so a new edge case is one more row. The arithmetic is covered in
 * steps: whole seconds across NTP eras, fractions to nanoseconds, the offset from four timestamps,
 * and the error a server states for itself.
 */
#include "sync/time_conversion.h"

#include <gtest/gtest.h>

#include <functional>

#include "sync/ntp_packet.h"

namespace quorix::sync {
namespace {

TEST(NtpPacketTest, RequestIsVersionThreeClientCarryingOnlyItsTransmitTimestamp) {
  const NtpPacket request = BuildRequest({0x01020304u, 0x05060708u});
  ASSERT_EQ(request.bytes.size(), 48u);
  // 0x1B is 00 011 011 in binary: leap 0, version 3, mode 3 (client).
  EXPECT_EQ(request.bytes[0], 0x1B);
  for (std::size_t i = 1; i < 40; ++i) {
    EXPECT_EQ(request.bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(ReadTransmitTimestamp(request), (NtpTimestamp{0x01020304u, 0x05060708u}));
  // Raw bytes are checked as well as the read-back, because a writer and a reader that shared the
  // same wrong byte order or offset would still agree with each other.
  EXPECT_EQ(request.bytes[40], 0x01);
  EXPECT_EQ(request.bytes[47], 0x08);
}

TEST(NtpPacketTest, TimestampsAreReadBigEndianFromTheirOffsets) {
  NtpPacket reply;
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
    // Each byte holds its own index, so a value read back shows where it came from: 0x18 is offset
    // 24 (originate) and 0x28 is offset 40 (transmit).
    reply.bytes[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(ReadOriginateTimestamp(reply), (NtpTimestamp{0x18191A1Bu, 0x1C1D1E1Fu}));
  EXPECT_EQ(ReadTransmitTimestamp(reply), (NtpTimestamp{0x28292A2Bu, 0x2C2D2E2Fu}));
}

// A reply as a real server gives it, then wrong in one way at a time.
constexpr NtpTimestamp kRequestTransmit{0x9E3779B9u, 0x7F4A7C15u};

NtpPacket GoodReply() {
  NtpPacket reply;
  reply.bytes[0] = 0x24;  // leap 0, version 4, mode 4
  reply.bytes[1] = 2;
  // The reply must echo the request's transmit timestamp here, in both halves; that is what ties
  // it to this request.
  WriteBigEndian32(reply, NtpPacket::kOriginateTimestampOffset, kRequestTransmit.seconds);
  WriteBigEndian32(reply, NtpPacket::kOriginateTimestampOffset + 4, kRequestTransmit.fraction);
  WriteTransmitTimestamp(reply, {kSecondsFrom1900To1970 + 1135938094u, 0x80000000u});
  return reply;
}

// One alteration of GoodReply and the verdict expected after it. The name becomes part of the
// test's name, so it must be unique and made of letters, digits or underscores.
struct ReplyCase {
  const char* name;
  std::function<void(NtpPacket&)> change;
  bool usable;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the struct's namespace;
// otherwise a failure prints the parameter's raw bytes.
void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyCheckTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCheckTest, AcceptsOnlyASynchronisedServersAnswerToThisRequest) {
  NtpPacket reply = GoodReply();
  GetParam().change(reply);
  EXPECT_EQ(IsUsableReply(reply, kRequestTransmit), GetParam().usable);
}

// The first byte packs leap (2 bits), version (3) and mode (3): 0x64 is 01 100 100, so leap 1,
// version 4, mode 4, which is accepted, while 0x23, 0x25 and 0x21 differ from the good reply just
// in mode. OriginateNotOurs flips the lowest bit of the fraction, 0x15 to 0x14, so the comparison
// must cover the full 64 bits. A transmit time of zero seconds with a fraction is a real instant
// at the start of era 1; zero in both halves means no time was given.
INSTANTIATE_TEST_SUITE_P(
    Fields, ReplyCheckTest,
    ::testing::Values(
        ReplyCase{"AsServersSendIt", [](NtpPacket&) {}, true},
        ReplyCase{"VersionThree", [](NtpPacket& r) { r.bytes[0] = 0x1C; }, true},
        ReplyCase{"LeapSecondAnnounced", [](NtpPacket& r) { r.bytes[0] = 0x64; }, true},
        ReplyCase{"StratumFifteen", [](NtpPacket& r) { r.bytes[1] = 15; }, true},
        ReplyCase{"ClientMode", [](NtpPacket& r) { r.bytes[0] = 0x23; }, false},
        ReplyCase{"BroadcastMode", [](NtpPacket& r) { r.bytes[0] = 0x25; }, false},
        ReplyCase{"SymmetricActiveMode", [](NtpPacket& r) { r.bytes[0] = 0x21; }, false},
        ReplyCase{"NotSynchronised", [](NtpPacket& r) { r.bytes[0] = 0xE4; }, false},
        ReplyCase{"KissOfDeathRate",
                  [](NtpPacket& r) {
                    // Leap 3 and stratum 0 are each grounds for refusal; NotSynchronised and
                    // StratumZero try them singly.
                    r.bytes[0] = 0xE4;
                    r.bytes[1] = 0;
                    WriteBigEndian32(r, NtpPacket::kReferenceIdOffset, 0x52415445u);  // "RATE"
                  },
                  false},
        ReplyCase{"StratumZero", [](NtpPacket& r) { r.bytes[1] = 0; }, false},
        ReplyCase{"StratumSixteen", [](NtpPacket& r) { r.bytes[1] = 16; }, false},
        ReplyCase{"OriginateNotOurs",
                  [](NtpPacket& r) { r.bytes[NtpPacket::kOriginateTimestampOffset + 7] ^= 1; },
                  false},
        ReplyCase{"OriginateZero",
                  [](NtpPacket& r) {
                    WriteBigEndian32(r, NtpPacket::kOriginateTimestampOffset, 0);
                    WriteBigEndian32(r, NtpPacket::kOriginateTimestampOffset + 4, 0);
                  },
                  false},
        ReplyCase{"TransmitZero", [](NtpPacket& r) { WriteTransmitTimestamp(r, {0, 0}); },
                  false},
        ReplyCase{"TransmitSecondsZeroWithAFraction",
                  [](NtpPacket& r) { WriteTransmitTimestamp(r, {0, 1}); }, true}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return info.param.name; });

struct ServerTimeCase {
  std::uint32_t ntpSeconds;
  platform::TimeValue expected;
};

void PrintTo(const ServerTimeCase& c, std::ostream* out) { *out << c.ntpSeconds; }

class ServerTimeValueTest : public ::testing::TestWithParam<ServerTimeCase> {};

TEST_P(ServerTimeValueTest, FollowsTheEraRule) {
  // Seconds with the top bit set count from 1900, the rest from 2036. So 0x80000000 gives
  // 2147483648 - 2208988800 = -61505152, and 0 gives 4294967296 - 2208988800 = 2085978496. Results
  // past 2147483647 need a time value wider than 32 signed bits.
  EXPECT_EQ(ServerTimeValue(GetParam().ntpSeconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, ServerTimeValueTest,
    ::testing::Values(ServerTimeCase{2208988800u, 0},                    // 1970-01-01
                      ServerTimeCase{2208988799u, -1},                   // 1969-12-31 23:59:59
                      ServerTimeCase{0x80000000u, -61505152},            // 1968-01-20 03:14:08
                      ServerTimeCase{0xFFFFFFFFu, 2085978495},           // 2036-02-07 06:28:15
                      ServerTimeCase{0u, 2085978496},                    // 2036-02-07 06:28:16
                      ServerTimeCase{61505151u, 2147483647},             // 2038-01-19 03:14:07
                      ServerTimeCase{61505152u, 2147483648},             // one second later
                      ServerTimeCase{136186304u, 2222164800},            // 2040-06-01 12:00:00
                      ServerTimeCase{0x7FFFFFFFu, 4233462143}));         // 2104-02-26 09:42:23

TEST(FractionTest, NanosecondsTruncateTowardZero) {
  using std::chrono::nanoseconds;
  EXPECT_EQ(FractionToNanoseconds(0), nanoseconds(0));
  EXPECT_EQ(FractionToNanoseconds(0x80000000u), nanoseconds(500'000'000));
  // The exact value is about 999,999,999.77 ns; rounding up would yield a whole second and break
  // the range below one second.
  EXPECT_EQ(FractionToNanoseconds(0xFFFFFFFFu), nanoseconds(999'999'999));
  EXPECT_EQ(FractionToNanoseconds(4u), nanoseconds(0));  // 0.93 ns
  EXPECT_EQ(FractionToNanoseconds(5u), nanoseconds(1));
}

// Each exchange by its four timestamps: T1 and T4 by this computer's clock
// (seconds and nanoseconds since 1970), T2 and T3 as the server sent them.
struct OffsetCase {
  const char* name;
  std::int64_t t1Seconds, t1Nanoseconds;
  NtpTimestamp t2, t3;
  std::int64_t t4Seconds, t4Nanoseconds;
  // Positive when the server is ahead of this computer.
  std::int64_t expectedNanoseconds;
};

void PrintTo(const OffsetCase& c, std::ostream* out) { *out << c.name; }

class ClockOffsetTest : public ::testing::TestWithParam<OffsetCase> {};

TEST_P(ClockOffsetTest, TakesTheRoundTripOutToTheNanosecond) {
  const OffsetCase& c = GetParam();
  using std::chrono::nanoseconds;
  using std::chrono::seconds;
  const ExchangeTimes times{platform::ClockReading(seconds(c.t1Seconds) + nanoseconds(c.t1Nanoseconds)),
                            c.t2, c.t3,
                            platform::ClockReading(seconds(c.t4Seconds) + nanoseconds(c.t4Nanoseconds))};
  // The offset is ((T2 - T1) + (T3 - T4)) / 2. For SymmetricDelay that is (3600.125 + 3599.875) /
  // 2 = 3600 s. Across the 2036 era change, T2 and T3 must each be placed in their own era first;
  // both differences are then 3600.25 s.
  EXPECT_EQ(ClockOffsetOf(times), nanoseconds(c.expectedNanoseconds));
}

// Converts Unix seconds to the 32-bit NTP count, modulo 2^32: 4600 becomes 2208993400.
constexpr std::uint32_t Ntp(std::uint32_t unixSeconds) { return unixSeconds + kSecondsFrom1900To1970; }
constexpr std::uint32_t kEighth = 0x20000000u;   // 0.125 s
constexpr std::uint32_t kQuarter = 0x40000000u;  // 0.25 s
constexpr std::uint32_t kHalf = 0x80000000u;     // 0.5 s

INSTANTIATE_TEST_SUITE_P(
    Exchanges, ClockOffsetTest,
    ::testing::Values(
        // An hour ahead, 125 ms each way: the naive reading of T3 would be
        // 125 ms short.
        OffsetCase{"SymmetricDelay", 1000, 0, {Ntp(4600), kEighth}, {Ntp(4600), kEighth}, 1000,
                   250'000'000, 3600'000'000'000},
        // The server holds the request 300 ms between receive and transmit.
        OffsetCase{"ServerHoldsTheRequest", 1000, 0, {Ntp(4600), kEighth},
                   {Ntp(4600), 0x6CCCCCCDu /* 0.425 s */}, 1000, 550'000'000, 3600'000'000'000},
        // The computer is 2.5 s ahead of the server.
        OffsetCase{"NegativeOffset", 1000, 0, {Ntp(997), 0xA0000000u /* 0.625 s */},
                   {Ntp(997), 0xA0000000u}, 1000, 250'000'000, -2'500'000'000},
        // A server that leaves its receive timestamp zero counts as
        // answering at once.
        OffsetCase{"ZeroReceiveTimestamp", 1000, 0, {0, 0}, {Ntp(4600), kHalf}, 1001, 0,
                   3600'000'000'000},
        // T2 is the last second of NTP era 0, T3 the first of era 1.
        OffsetCase{"AcrossTheEraChangeOf2036", 2085974895, 250'000'000, {0xFFFFFFFFu, kHalf},
                   {0u, kQuarter}, 2085974896, 0, 3600'250'000'000},
        // The round trip crosses 2038-01-19 03:14:08 UTC, where a 32-bit
        // time value would wrap.
        OffsetCase{"AcrossTheLocal2038Boundary", 2147483647, 500'000'000, {61505152u, 0},
                   {61505152u, 0}, 2147483648, 250'000'000, 125'000'000}),
    [](const ::testing::TestParamInfo<OffsetCase>& info) { return info.param.name; });

TEST(ServerErrorTest, IsHalfTheRootDelayPlusTheRootDispersionAndPrecision) {
  struct Case {
    std::uint32_t rootDelay;       // 16.16 seconds
    std::uint32_t rootDispersion;  // 16.16 seconds
    std::int8_t precision;         // log2 seconds
    std::chrono::nanoseconds error;
  };
  // In the third row each term is cut to whole nanoseconds before adding: 495,910.64 and 976,562.5
  // give 1,472,472, where cutting the exact sum would give 1,472,473. A precision of -32 is about
  // 0.23 ns and so adds nothing.
  const Case cases[] = {
      {0, 0, -128, std::chrono::nanoseconds(0)},             // nothing to speak of
      {0x00010000, 0x00008000, -32, std::chrono::milliseconds(1000)},  // 0.5 s + 0.5 s
      {0x00000041, 0x00000000, -10, std::chrono::nanoseconds(495'910 + 976'562)},  // 65/65536/2 s + 2^-10 s
      {0, 0, 0, std::chrono::seconds(1)},                     // a precision of 1 s
      {0, 0, 20, std::chrono::seconds(1)},                    // nor more
      // Past MAXDIST as stated: such an answer is refused, not believed
      // to be nearer than it says.
      {0x00010000, 0x00018000, -32, std::chrono::milliseconds(2000)},
  };
  for (const Case& c : cases) {
    NtpPacket reply;
    WriteBigEndian32(reply, NtpPacket::kRootDelayOffset, c.rootDelay);
    WriteBigEndian32(reply, NtpPacket::kRootDispersionOffset, c.rootDispersion);
    // The signed exponent travels as its two's complement byte, so -10 is stored as 0xF6 and has
    // to be read back as signed.
    reply.bytes[NtpPacket::kPrecisionOffset] = static_cast<std::uint8_t>(c.precision);
    // Widened to int so that a failure prints the number, since a stream would write an int8_t as
    // a character.
    EXPECT_EQ(ServerErrorOf(reply), c.error) << c.rootDelay << " " << c.rootDispersion << " " << int{c.precision};
  }
}

}  // namespace
}  // namespace quorix::sync
