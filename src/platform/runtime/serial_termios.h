// The serial line settings of the kit, mapped to a termios structure. Pure: no device is
// touched, so the mapping has a table test of its own.
#pragma once

#include <termios.h>

#include <cstdint>

// Parity codes of "IO.Serial.Parity" (the Windows DCB codes).
enum : int32_t {
    SERIAL_PARITY_NONE = 0,
    SERIAL_PARITY_ODD = 1,
    SERIAL_PARITY_EVEN = 2,
    SERIAL_PARITY_MARK = 3,
    SERIAL_PARITY_SPACE = 4,
};

// Stop-bit codes of "IO.Serial.StopBits" (the Windows DCB codes).
enum : int32_t {
    SERIAL_STOPBITS_ONE = 0,
    SERIAL_STOPBITS_ONE_AND_HALF = 1,
    SERIAL_STOPBITS_TWO = 2,
};

struct SerialLineSettings {
    int64_t baudrate = 9600; // bits per second; only the rates termios names are accepted
    int64_t dataBits = 8;    // 5 to 8
    int64_t parity = SERIAL_PARITY_NONE;
    int64_t stopBits = SERIAL_STOPBITS_ONE;
};

struct SerialTermios {
    // The settings in force, valid only when invalidSetting is null.
    termios tio{};
    // Name of the first setting outside its range ("IO.Serial.Baudrate", ...), or null.
    const char* invalidSetting = nullptr;
    int64_t invalidValue = 0;
    // Linux has no one and a half stop bits: two are used, and the caller warns.
    bool stopBitsApproximated = false;
};

// Raw 8-bit-clean line on top of base (the device's current termios): no echo, no line
// editing, no character translation, no software or hardware flow control, receiver on, modem
// control lines ignored; on a non-blocking descriptor a read returns what is there, EAGAIN
// when nothing is, and 0 only after a hang-up (the interface waits with poll).
SerialTermios SerialTermiosFromSettings(const SerialLineSettings& settings, const termios& base);

// What the named line setting accepts, for the log line of an invalid value.
const char* SerialExpectedText(const char* setting);

// The termios speed constant of a rate in bits per second, or B0 when termios has none.
speed_t SerialSpeedFromBaudrate(int64_t baudrate);
// The rate of a termios speed constant, or 0 for one this table does not know.
int64_t SerialBaudrateFromSpeed(speed_t speed);

// "8N1", "7E2", "8M1", "8S1" for the data bits, parity letter and stop bits of the settings
// (one and a half shows as the two stop bits that are used).
void SerialFrameText(const SerialLineSettings& settings, char out[8]);
