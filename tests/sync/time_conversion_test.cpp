#include "sync/time_conversion.h"

#include <gtest/gtest.h>

#include <functional>

#include "sync/ntp_packet.h"

namespace quorix::sync {
namespace {

TEST(NtpPacketTest, RequestIsVersionThreeClientCarryingOnlyItsTransmitTimestamp) {
  const NtpPacket request = BuildRequest({0x01020304u, 0x05060708u});
  ASSERT_EQ(request.bytes.size(), 48u);
  EXPECT_EQ(request.bytes[0], 0x1B);
  for (std::size_t i = 1; i < 40; ++i) {
    EXPECT_EQ(request.bytes[i], 0) << "byte " << i;
  }
  EXPECT_EQ(ReadTransmitTimestamp(request), (NtpTimestamp{0x01020304u, 0x05060708u}));
  EXPECT_EQ(request.bytes[40], 0x01);
  EXPECT_EQ(request.bytes[47], 0x08);
}

TEST(NtpPacketTest, TimestampsAreReadBigEndianFromTheirOffsets) {
  NtpPacket reply;
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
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
  WriteBigEndian32(reply, NtpPacket::kOriginateTimestampOffset, kRequestTransmit.seconds);
  WriteBigEndian32(reply, NtpPacket::kOriginateTimestampOffset + 4, kRequestTransmit.fraction);
  WriteTransmitTimestamp(reply, {kSecondsFrom1900To1970 + 1135938094u, 0x80000000u});
  return reply;
}

struct ReplyCase {
  const char* name;
  std::function<void(NtpPacket&)> change;
  bool usable;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyCheckTest : public ::testing::TestWithParam<ReplyCase> {};

TEST_P(ReplyCheckTest, AcceptsOnlyASynchronisedServersAnswerToThisRequest) {
  NtpPacket reply = GoodReply();
  GetParam().change(reply);
  EXPECT_EQ(IsUsableReply(reply, kRequestTransmit), GetParam().usable);
}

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

TEST(FractionTest, MillisecondsTruncateTowardZero) {
  EXPECT_EQ(FractionToMilliseconds(0), 0);
  EXPECT_EQ(FractionToMilliseconds(0x80000000u), 500);
  EXPECT_EQ(FractionToMilliseconds(0xFFFFFFFFu), 999);
  EXPECT_EQ(FractionToMilliseconds(0x00418937u), 0);  // just under 1 ms
  EXPECT_EQ(FractionToMilliseconds(0x00418938u), 1);
}

TEST(ServerInstantTest, IsTheTransmitTimeOnTheUtcLineToTheTruncatedMillisecond) {
  using std::chrono::milliseconds;
  EXPECT_EQ(ServerInstant({kSecondsFrom1900To1970 + 1135938094u, 0xFFFFFFFFu}).time_since_epoch(),
            milliseconds(1135938094999));
  EXPECT_EQ(ServerInstant({0u, 0x80000000u}).time_since_epoch(), milliseconds(2085978496500));
}

}  // namespace
}  // namespace quorix::sync
