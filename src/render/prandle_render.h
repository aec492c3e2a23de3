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

/* Drawing as the text arrives, a label at a time: each label is drawn, encoded, handed to the
 * sink and let go before the next, so the memory held is that of one label whatever their
 * number. */
typedef struct PrandleRenderStream PrandleRenderStream;

enum { PRANDLE_RENDER_PNG_AND_PDF = 2 };

/* PNG: one call a label with its whole file (label 0, 1, ...). PDF: the document's bytes as
 * they are made, in order (label: the page being written). Returns 0, or anything else to stop
 * the drawing. */
typedef int (*PrandleRenderStreamSink)(void* context, int format, int label, const char* bytes,
                                       size_t size);
/* "line:column: ^XY: text", lines and offsets counted over all the text fed. */
typedef void (*PrandleRenderWarningSink)(void* context, const char* warning);

/* format: PRANDLE_RENDER_PNG, PRANDLE_RENDER_PDF or PRANDLE_RENDER_PNG_AND_PDF. Null when out
 * of memory. */
PrandleRenderStream* prandleRenderStreamOpen(const PrandleRenderOptions* options, int format,
                                             PrandleRenderStreamSink sink,
                                             PrandleRenderWarningSink warnings, void* context);
/* Any piece of the text. Returns 0, or -1 once the drawing has stopped (the sink asked, or
 * prandleRenderStreamError says why). */
int prandleRenderStreamFeed(PrandleRenderStream* stream, const char* zpl, size_t size);
/* Draws what is left and ends the PDF. Returns 0 or -1, as a feed. */
int prandleRenderStreamFinish(PrandleRenderStream* stream);
int prandleRenderStreamLabelCount(const PrandleRenderStream* stream); /* handed to the sink */
/* Why the drawing stopped, "" when it did not or the sink stopped it; owned by the stream. */
const char* prandleRenderStreamError(const PrandleRenderStream* stream);
void prandleRenderStreamFree(PrandleRenderStream* stream);

#ifdef __cplusplus
}
#endif

#endif
