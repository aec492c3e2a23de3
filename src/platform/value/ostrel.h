// The value library: reference-counted values behind 32-bit handles.
//
// A value is empty, an integer (32-bit), a double, a text or an array of values. Every handle
// that hvCreate or hvGetElement gives out carries one reference that its receiver releases
// exactly once with hvRelease. Index arguments count only their low 16 bits. Results named
// "success" or "true" are nonzero for yes.
//
// The library is thread-safe. A handle that is stale (its value was freed, even if the slot has
// been reused since) or was never given out is detected: every operation on it fails or does
// nothing, and never touches another value.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// 0 is the null handle. Encoding (opaque to callers; tests rely on it): bits 0..19 are the slot
// index, bits 20..31 the slot's generation, 1..4095, so no valid handle is below 2^20.
typedef uint32_t HVALUE;

#define OSTREL_API __attribute__((visibility("default")))

// Type codes reported by hvGetType.
#define HV_TYPE_INVALID (-1)
#define HV_TYPE_EMPTY 0
#define HV_TYPE_INT 1
#define HV_TYPE_DOUBLE 2
#define HV_TYPE_STRING 3
#define HV_TYPE_ARRAY 4

// New empty value with one reference for the caller; 0 on failure.
OSTREL_API HVALUE hvCreate(void);
OSTREL_API void hvAddRef(HVALUE h);
// One reference less; the last one frees the value (and releases the elements it holds). A
// release that would take a reference an array holds on the value (the caller has none left,
// as at a second release of an element it fetched) is refused and changes nothing.
OSTREL_API void hvRelease(HVALUE h);
// Deep copy: dst takes the kind and content of src (arrays are copied element by element).
OSTREL_API void hvCopy(HVALUE dst, HVALUE src);
OSTREL_API void hvClear(HVALUE h);
// h becomes an array of count empty elements. The type code is recorded, not interpreted.
OSTREL_API int hvDim(HVALUE h, unsigned type, unsigned count);
OSTREL_API void hvSetInt(HVALUE h, int32_t v);
OSTREL_API void hvSetDouble(HVALUE h, double d);
// Integers, and finite doubles in range (truncated toward zero). Refuses the other kinds.
OSTREL_API int hvGetInt(HVALUE h, int32_t* out);
// Integers and doubles.
OSTREL_API int hvGetDouble(HVALUE h, double* out);
// The value keeps its own copy of the text; a null text stores an empty text.
OSTREL_API void hvSetString(HVALUE h, const char* s);
// Texts only. The pointer stays valid while the value is alive and unchanged; never freed by
// the caller.
OSTREL_API int hvGetString(HVALUE h, const char** out);
OSTREL_API void hvSetElementInt(HVALUE h, unsigned index, int32_t v);
OSTREL_API void hvSetElementDouble(HVALUE h, unsigned index, double v);
OSTREL_API void hvSetElementString(HVALUE h, unsigned index, const char* s);
// Puts element (shared, the array takes a reference of its own) at index.
OSTREL_API int hvSetElement(HVALUE array, unsigned index, HVALUE element);
// The element at index, with one reference that the caller owns and releases once.
OSTREL_API int hvGetElement(HVALUE h, unsigned index, HVALUE* out);
OSTREL_API int hvIsNumber(HVALUE h);
OSTREL_API int hvIsString(HVALUE h);
// Adds element at the end of array; the array takes its own reference, the caller keeps its.
OSTREL_API void hvAppend(HVALUE array, HVALUE element);
// HV_TYPE_* of a live handle, HV_TYPE_INVALID for anything else.
OSTREL_API int hvGetType(HVALUE h);
// Elements of an array; 0 for anything else.
OSTREL_API int hvGetCount(HVALUE h);
// The text of h without a copy: *text (NUL after its *size bytes) stays valid and unchanged
// until hvUnshareString(*token), whatever becomes of h; a later set gives h bytes of its own.
// Texts only; 0 with nothing shared otherwise.
OSTREL_API int hvShareString(HVALUE h, const char** text, size_t* size, void** token);
OSTREL_API void hvUnshareString(void* token);
// h becomes the text of size bytes at text (text[size] must be NUL), without a copy: the
// value owns them from here and calls release(context) once when no value and no share holds
// them any more. release must not call this library. Every set and every copy of h later on
// behaves as for a text given to hvSetString. On failure (a handle that is not live, no
// memory) release is called at once and h is unchanged; the result is then 0.
OSTREL_API int hvAdoptString(HVALUE h, const char* text, size_t size, void (*release)(void*),
                             void* context);
// Values alive in the process, for leak checks.
OSTREL_API unsigned hvLiveCount(void);

#ifdef __cplusplus
}
#endif
