// The printer's answer to "~HS" (ZPL II host status), read field by field. Pure: no device is
// touched, so the parser has a table test and a fuzz target of its own.
//
// The answer is three lines, each STX, fields separated by commas, ETX, CR LF:
//
//   aaa,b,c,dddd,eee,f,g,h,iii,j,k,l     communication settings, paper out, paused, label
//                                        length (dots), formats in the receive buffer, buffer
//                                        full, diagnostic mode, partial format, unused, corrupt
//                                        RAM, under temperature, over temperature
//   mmm,n,o,p,q,r,s,t,uuuuuuuu,v,www     function settings, unused, head open, ribbon out,
//                                        thermal transfer, print mode, print width mode, label
//                                        waiting, labels remaining in the batch, format while
//                                        printing, graphics stored
//   xxxx,y                               password, static RAM installed
//
// Numbers are decimal digits (printers differ in how many they pad to), flags are 0 or 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

struct IOHostStatus {
    // Line 1
    int32_t commSettings = 0;
    bool paperOut = false;
    bool paused = false;
    int32_t labelLengthDots = 0;
    int32_t formatsInBuffer = 0;
    bool bufferFull = false;
    bool diagnosticMode = false;
    bool partialFormat = false;
    bool corruptRam = false;
    bool underTemperature = false;
    bool overTemperature = false;
    // Line 2
    int32_t functionSettings = 0;
    bool headOpen = false;
    bool ribbonOut = false;
    bool thermalTransfer = false;
    // One character: 0 rewind, 1 peel-off, 2 tear-off, 3 cutter, 4 applicator, ...; newer
    // firmware also answers letters, which the parser keeps as they are.
    char printMode = '0';
    int32_t printWidthMode = 0;
    bool labelWaiting = false;
    int32_t labelsRemaining = 0;
    bool formatWhilePrinting = false;
    int32_t graphicsStored = 0;
    // Line 3
    int32_t password = 0;
    bool staticRam = false;

    // True when none of the conditions that stop printing is set (the fields of
    // kIOStatusFields that stop printing): paper out, paused, head open, ribbon out, receive
    // buffer full, under or over temperature, corrupt RAM.
    bool Ready() const;
    // The conditions that stop printing, in that order, joined by ", " ("paper out, head
    // open"); empty when ready.
    std::string NotReadyText() const;
};

enum class IOHostStatusResult {
    Complete,   // three lines, every field valid
    Incomplete, // a valid start of an answer, cut before its end
    Invalid,    // something no answer holds (error names it)
};

// The fields that a host reads through the special read N3 = 4 by N4 (0 is the answer's text),
// in the order that the driver numbers them and `prandle status` shows them. Declarations and
// data only: the host program reads the table without linking the kit.
enum class IOStatusFieldKind { Flag, Count, Mode };

struct IOStatusField {
    uint16_t n4;
    const char* name; // for a person, also among the conditions of NotReadyText
    const char* key;  // for a program (`prandle status --json`)
    IOStatusFieldKind kind;
    bool stopsPrinting = false; // one of the conditions of Ready and NotReadyText
};

inline constexpr IOStatusField kIOStatusFields[] = {
    {1, "ready", "ready", IOStatusFieldKind::Flag},
    {2, "paper out", "paperOut", IOStatusFieldKind::Flag, true},
    {3, "paused", "paused", IOStatusFieldKind::Flag, true},
    {4, "head open", "headOpen", IOStatusFieldKind::Flag, true},
    {5, "ribbon out", "ribbonOut", IOStatusFieldKind::Flag, true},
    {6, "receive buffer full", "bufferFull", IOStatusFieldKind::Flag, true},
    {7, "under temperature", "underTemperature", IOStatusFieldKind::Flag, true},
    {8, "over temperature", "overTemperature", IOStatusFieldKind::Flag, true},
    {9, "corrupt RAM", "corruptRam", IOStatusFieldKind::Flag, true},
    {10, "formats in the buffer", "formatsInBuffer", IOStatusFieldKind::Count},
    {11, "labels remaining", "labelsRemaining", IOStatusFieldKind::Count},
    {12, "label waiting", "labelWaiting", IOStatusFieldKind::Flag},
    {13, "partial format", "partialFormat", IOStatusFieldKind::Flag},
    {14, "label length (dots)", "labelLengthDots", IOStatusFieldKind::Count},
    {15, "print mode", "printMode", IOStatusFieldKind::Mode},
};

// Field n4 of kIOStatusFields in status: a flag 0 or 1, or a count. The print mode (a Mode
// field) is the character printMode.
int32_t IOStatusFieldValue(const IOHostStatus& status, uint16_t n4);

// Parses an answer. On Complete out holds every field; otherwise out is left as it was and
// error says what was wrong, for a person: "cut after 2 of 3 lines", "line 1, field 2 (paper
// out): \"x\" is not 0 or 1", "line 2 has 10 fields, 11 expected", "3 bytes after the third
// line". A line end other than CR LF after ETX (none, or LF alone) is accepted.
IOHostStatusResult IOParseHostStatus(const char* data, size_t length, IOHostStatus& out,
                                     std::string& error);
