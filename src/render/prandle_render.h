/* The label renderer's C interface, for programs that load libprandle_render.so at run time
 * (dlopen) and so need no Qt of their own. A C compiler accepts this header. */
#ifndef PRANDLE_RENDER_H
#define PRANDLE_RENDER_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct PrandleRender PrandleRender;

typedef struct PrandleRenderOptions {
    int dpmm;           /* 6, 8, 12 or 24 dots per millimetre */
    int default_width;  /* dots, for labels without ^PW; 0: 4 in */
    int default_height; /* dots, for labels without ^LL; 0: 6 in */
} PrandleRenderOptions;

enum { PRANDLE_RENDER_PNG = 0, PRANDLE_RENDER_PDF = 1 };

typedef void (*PrandleRenderSink)(void* context, const char* bytes, size_t size);

/* Renders ZPL II text. Returns a result the caller frees with prandleRenderFree, or null when
 * out of memory. */
PrandleRender* prandleRender(const char* zpl, size_t size, const PrandleRenderOptions* options);
void prandleRenderFree(PrandleRender* render);

int prandleRenderLabelCount(const PrandleRender* render);
int prandleRenderLabelQuantity(const PrandleRender* render, int label); /* ^PQ, or 0 */
int prandleRenderWarningCount(const PrandleRender* render);
/* "line:column: ^XY: text"; owned by the result, valid until it is freed. */
const char* prandleRenderWarning(const PrandleRender* render, int index);

/* Encodes one label as PNG (label 0 to count - 1), or every label as the pages of one PDF
 * (label ignored), into sink. Returns 0, or -1 when the label does not exist or the encoder
 * failed. */
int prandleRenderEncode(const PrandleRender* render, int label, int format, PrandleRenderSink sink,
                        void* context);

#ifdef __cplusplus
}
#endif

#endif
