// The nine functions a driver library exports to its host, C linkage. 16-bit results are
// 1 for success and -1 for failure. Start/stop numbers count only their low 16 bits. C (C99)
// and C++.
#pragma once

#include <stdint.h>

#include "ostrel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define PRANDLE_EXPORT __attribute__((visibility("default")))

// A constant text owned by the library.
PRANDLE_EXPORT const char* drvGetDriverName(void);
PRANDLE_EXPORT uint32_t drvGetCaps(void);
// Keeps the host's settings record (owned by the host); fills an empty one with defaults and
// renames legacy properties.
PRANDLE_EXPORT void drvSetSettingsHandle(HVALUE settings);
// parent: pointer to the host's QWidget, or null. The record changes only when accepted.
PRANDLE_EXPORT int16_t drvDriverDialog(void* parent);
PRANDLE_EXPORT int16_t drvStartComm(unsigned w, unsigned x, unsigned y, unsigned z);
PRANDLE_EXPORT int16_t drvStopComm(unsigned w, unsigned x, unsigned y, unsigned z);
// request: a request block of any layout version, only read; value: owned by the host.
PRANDLE_EXPORT int16_t drvIO(const void* request, HVALUE value);
PRANDLE_EXPORT int16_t drvGetStatus(const char* name, HVALUE value);
PRANDLE_EXPORT int16_t drvSetStatus(const char* name, HVALUE value);

#ifdef __cplusplus
}
#endif

// Function pointer types for hosts that load the library with dlopen.
typedef const char* (*drvGetDriverName_t)(void);
typedef uint32_t (*drvGetCaps_t)(void);
typedef void (*drvSetSettingsHandle_t)(HVALUE);
typedef int16_t (*drvDriverDialog_t)(void*);
typedef int16_t (*drvStartComm_t)(unsigned, unsigned, unsigned, unsigned);
typedef int16_t (*drvStopComm_t)(unsigned, unsigned, unsigned, unsigned);
typedef int16_t (*drvIO_t)(const void*, HVALUE);
typedef int16_t (*drvGetStatus_t)(const char*, HVALUE);
typedef int16_t (*drvSetStatus_t)(const char*, HVALUE);
