#include "sync/time_conversion.h"

#include <gtest/gtest.h>

#include "sync/ntp_packet.h"
#include "tests/support/scoped_time_zone.h"

namespace quorix::sync {
namespace {

TEST(NtpPacketTest, RequestIsVersionOneClientWithNothingElse) {
  const NtpPacket request = BuildRequest();
  ASSERT_EQ(request.bytes.size(), 48u);
  EXPECT_EQ(request.bytes[0], 0x0B);
  for (std::size_t i = 1; i < request.bytes.size(); ++i) {
    EXPECT_EQ(request.bytes[i], 0) << "byte " << i;
  }
}

TEST(NtpPacketTest, TransmitTimestampIsReadBigEndianFromOffsets40And44) {
  NtpPacket reply;
  for (std::size_t i = 0; i < reply.bytes.size(); ++i) {
    reply.bytes[i] = static_cast<std::uint8_t>(i);
  }
  EXPECT_EQ(ReadTransmitTimestamp(reply), (NtpTimestamp{0x28292A2Bu, 0x2C2D2E2Fu}));
}

struct ServerTimeCase {
  std::uint32_t ntpSeconds;
  platform::TimeValue expected;
};

void PrintTo(const ServerTimeCase& c, std::ostream* out) { *out << c.ntpSeconds; }

class ServerTimeValueTest : public ::testing::TestWithParam<ServerTimeCase> {};

TEST_P(ServerTimeValueTest, WrapsModulo2To32ThenReadsSigned) {
  EXPECT_EQ(ServerTimeValue(GetParam().ntpSeconds), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Edges, ServerTimeValueTest,
                         ::testing::Values(ServerTimeCase{2208988800u, 0},
                                           ServerTimeCase{2208988799u, -1},
                                           ServerTimeCase{0u, 2085978496},
                                           ServerTimeCase{0xFFFFFFFFu, 2085978495},
                                           ServerTimeCase{61505151u, INT32_MAX},
                                           ServerTimeCase{61505152u, INT32_MIN}));

TEST(FractionTest, MillisecondsTruncateTowardZero) {
  EXPECT_EQ(FractionToMilliseconds(0), 0);
  EXPECT_EQ(FractionToMilliseconds(0x80000000u), 500);
  EXPECT_EQ(FractionToMilliseconds(0xFFFFFFFFu), 999);
  EXPECT_EQ(FractionToMilliseconds(0x00418937u), 0);  // just under 1 ms
  EXPECT_EQ(FractionToMilliseconds(0x00418938u), 1);
}

TEST(ClockRecordTest, CarriesLocalCivilTimeAndTheFraction) {
  testing::ScopedTimeZone zone("JST-9");
  const auto local = platform::LocalTime(ServerTimeValue(2208988800u + 1135938094u));
  ASSERT_TRUE(local);
  const platform::SystemTime record = MakeClockRecord(*local, 0xFFFFFFFFu);
  EXPECT_EQ(record.wYear, 2005);
  EXPECT_EQ(record.wMonth, 12);
  EXPECT_EQ(record.wDay, 30);
  EXPECT_EQ(record.wHour, 19);
  EXPECT_EQ(record.wMinute, 21);
  EXPECT_EQ(record.wSecond, 34);
  EXPECT_EQ(record.wMilliseconds, 999);
}

}  // namespace
}  // namespace quorix::sync
