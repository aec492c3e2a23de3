// The mapping of the serial settings to termios, one row a case.
#include <gtest/gtest.h>

#include <iterator>
#include <vector>

#include <cstring>
#include <string>

#include "io_catalog.h"
#include "serial_termios.h"

namespace {

struct Row {
    SerialLineSettings in;
    const char* invalid; // the setting named as invalid, or null
    speed_t speed;
    tcflag_t size;
    tcflag_t parity; // PARENB | PARODD | CMSPAR bits
    bool twoStopBits;
    bool approximated;
    const char* frame; // SerialFrameText
};

constexpr tcflag_t kParityBits = PARENB | PARODD | CMSPAR;

const Row kRows[] = {
    {{9600, 8, 0, 0}, nullptr, B9600, CS8, 0, false, false, "8N1"},
    {{19200, 7, 2, 2}, nullptr, B19200, CS7, PARENB, true, false, "7E2"},
    {{115200, 8, 1, 0}, nullptr, B115200, CS8, PARENB | PARODD, false, false, "8O1"},
    {{50, 5, 3, 0}, nullptr, B50, CS5, PARENB | PARODD | CMSPAR, false, false, "5M1"},
    {{4000000, 6, 4, 2}, nullptr, B4000000, CS6, PARENB | CMSPAR, true, false, "6S2"},
    {{134, 8, 0, 1}, nullptr, B134, CS8, 0, true, true, "8N2"},
    {{12345, 8, 0, 0}, "IO.Serial.Baudrate", B0, 0, 0, false, false, nullptr},
    {{0, 8, 0, 0}, "IO.Serial.Baudrate", B0, 0, 0, false, false, nullptr},
    {{-9600, 8, 0, 0}, "IO.Serial.Baudrate", B0, 0, 0, false, false, nullptr},
    {{9600, 4, 0, 0}, "IO.Serial.DataBits", B0, 0, 0, false, false, nullptr},
    {{9600, 9, 0, 0}, "IO.Serial.DataBits", B0, 0, 0, false, false, nullptr},
    {{9600, 8, -1, 0}, "IO.Serial.Parity", B0, 0, 0, false, false, nullptr},
    {{9600, 8, 5, 0}, "IO.Serial.Parity", B0, 0, 0, false, false, nullptr},
    {{9600, 8, 7, 0}, "IO.Serial.Parity", B0, 0, 0, false, false, nullptr},
    {{9600, 8, 0, -1}, "IO.Serial.StopBits", B0, 0, 0, false, false, nullptr},
    {{9600, 8, 0, 3}, "IO.Serial.StopBits", B0, 0, 0, false, false, nullptr},
    // The first setting out of range is the one named.
    {{12345, 9, 7, 3}, "IO.Serial.Baudrate", B0, 0, 0, false, false, nullptr},
};

class SerialTermiosTable : public ::testing::TestWithParam<Row> {};

TEST_P(SerialTermiosTable, MapsSettingsOrNamesTheInvalidOne) {
    const Row& row = GetParam();
    // Every flag set in the base: whatever must be off has to be cleared by the mapping.
    termios base;
    std::memset(&base, 0xff, sizeof base);
    const SerialTermios out = SerialTermiosFromSettings(row.in, base);

    if (row.invalid != nullptr) {
        ASSERT_NE(out.invalidSetting, nullptr);
        EXPECT_STREQ(out.invalidSetting, row.invalid);
        return;
    }
    ASSERT_EQ(out.invalidSetting, nullptr) << out.invalidSetting;
    const termios& t = out.tio;
    EXPECT_EQ(cfgetospeed(&t), row.speed);
    EXPECT_EQ(cfgetispeed(&t), row.speed);
    EXPECT_EQ(t.c_cflag & CSIZE, row.size);
    EXPECT_EQ(t.c_cflag & kParityBits, row.parity);
    EXPECT_EQ((t.c_cflag & CSTOPB) != 0, row.twoStopBits);
    EXPECT_EQ(out.stopBitsApproximated, row.approximated);

    // Raw, 8-bit clean, no flow control, receiver on, modem lines ignored; a non-blocking read
    // answers 0 only after a hang-up (VMIN 1).
    EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), tcflag_t(CREAD | CLOCAL));
    EXPECT_EQ(t.c_cflag & CRTSCTS, 0u);
    EXPECT_EQ(t.c_iflag &
                  (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK | INPCK),
              0u);
    EXPECT_EQ(t.c_oflag & OPOST, 0u);
    EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ECHONL | ISIG | IEXTEN), 0u);
    EXPECT_EQ(t.c_cc[VMIN], 1);
    EXPECT_EQ(t.c_cc[VTIME], 0);
    // What the mapping has no business with stays as the device had it.
    EXPECT_EQ(t.c_cc[VINTR], base.c_cc[VINTR]);
    EXPECT_EQ(t.c_line, base.c_line);

    char frame[8];
    SerialFrameText(row.in, frame);
    EXPECT_STREQ(frame, row.frame);
}

INSTANTIATE_TEST_SUITE_P(Rows, SerialTermiosTable, ::testing::ValuesIn(kRows),
                         [](const ::testing::TestParamInfo<Row>& row) {
                             const Row& r = row.param;
                             return std::to_string(row.index) + "_" +
                                    (r.invalid != nullptr ? std::string("invalid") : r.frame);
                         });

TEST(SerialTermios, EveryRateOfTheTableMapsBackToItself) {
    const int64_t rates[] = {50,      75,      110,     134,     150,     200,    300,     600,
                             1200,    1800,    2400,    4800,    9600,    19200,  38400,   57600,
                             115200,  230400,  460800,  500000,  576000,  921600, 1000000, 1152000,
                             1500000, 2000000, 2500000, 3000000, 3500000, 4000000};
    for (const int64_t rate : rates) {
        const speed_t speed = SerialSpeedFromBaudrate(rate);
        EXPECT_NE(speed, B0) << rate;
        EXPECT_EQ(SerialBaudrateFromSpeed(speed), rate) << rate;
    }
    EXPECT_EQ(SerialSpeedFromBaudrate(14400), B0);
    EXPECT_EQ(SerialSpeedFromBaudrate(4000001), B0);

    // The list a settings editor gets is the same table, in order, ended by 0.
    std::vector<int64_t> listed;
    for (const int32_t* rate = IOGetSerialBaudrates(); *rate != 0; ++rate)
        listed.push_back(*rate);
    EXPECT_EQ(listed, std::vector<int64_t>(std::begin(rates), std::end(rates)));
}

} // namespace
