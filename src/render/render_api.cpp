// The C interface over the renderer: nothing of C++ crosses it, no exception leaves it.
#include <QByteArray>
#include <new>
#include <string>
#include <vector>

#include "label_output.h"
#include "label_renderer.h"
#include "prandle_render.h"
#include "stored_formats.h"

struct PrandleRender {
    zplrender::RenderResult result;
    std::vector<std::string> warnings;
    int dpmm = 8;
};

#define PRANDLE_RENDER_EXPORT extern "C" __attribute__((visibility("default")))

PRANDLE_RENDER_EXPORT PrandleRender* prandleRender(const char* zpl, size_t size,
                                                   const PrandleRenderOptions* options) {
    try {
        zplrender::RenderOptions o;
        if (options != nullptr) {
            o.dpmm = options->dpmm > 0 ? options->dpmm : 8;
            o.defaultWidth = options->default_width;
            o.defaultHeight = options->default_height;
        }
        auto* r = new PrandleRender;
        r->dpmm = o.dpmm;
        const std::string_view text(zpl != nullptr ? zpl : "", zpl != nullptr ? size : 0);
        // Recalls are drawn as the labels they print; the positions of warnings then refer
        // to those labels.
        std::vector<std::string> notes;
        const bool stored = zplrender::MentionsStoredFormats(text);
        const std::string expanded =
            stored ? zplrender::FormatMemory().Expand(text, &notes) : std::string();
        r->result = zplrender::RenderZpl(stored ? std::string_view(expanded) : text, o);
        for (const std::string& note : notes)
            r->warnings.push_back(note);
        for (const zplrender::RenderWarning& w : r->result.warnings)
            r->warnings.push_back(zplrender::FormatWarning(w));
        return r;
    } catch (...) {
        return nullptr;
    }
}

PRANDLE_RENDER_EXPORT void prandleRenderFree(PrandleRender* render) {
    delete render;
}

PRANDLE_RENDER_EXPORT int prandleRenderLabelCount(const PrandleRender* render) {
    return render != nullptr ? static_cast<int>(render->result.labels.size()) : 0;
}

PRANDLE_RENDER_EXPORT int prandleRenderLabelQuantity(const PrandleRender* render, int label) {
    if (render == nullptr || label < 0 || label >= prandleRenderLabelCount(render))
        return 0;
    return render->result.labels[static_cast<size_t>(label)].quantity;
}

PRANDLE_RENDER_EXPORT int prandleRenderWarningCount(const PrandleRender* render) {
    return render != nullptr ? static_cast<int>(render->warnings.size()) : 0;
}

PRANDLE_RENDER_EXPORT const char* prandleRenderWarning(const PrandleRender* render, int index) {
    if (render == nullptr || index < 0 || index >= prandleRenderWarningCount(render))
        return nullptr;
    return render->warnings[static_cast<size_t>(index)].c_str();
}

PRANDLE_RENDER_EXPORT int prandleRenderEncode(const PrandleRender* render, int label, int format,
                                              PrandleRenderSink sink, void* context) {
    if (render == nullptr || sink == nullptr)
        return -1;
    try {
        QByteArray bytes;
        if (format == PRANDLE_RENDER_PDF) {
            bytes = zplrender::EncodePdf(render->result.labels, render->dpmm);
        } else if (format == PRANDLE_RENDER_PNG) {
            if (label < 0 || label >= prandleRenderLabelCount(render))
                return -1;
            bytes = zplrender::EncodePng(render->result.labels[static_cast<size_t>(label)]);
        } else {
            return -1;
        }
        if (bytes.isEmpty())
            return -1;
        sink(context, bytes.constData(), static_cast<size_t>(bytes.size()));
        return 0;
    } catch (...) {
        return -1;
    }
}
