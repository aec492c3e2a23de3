// The C interface over the renderer: nothing of C++ crosses it, no exception leaves it.
#include <QByteArray>
#include <algorithm>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "label_output.h"
#include "label_renderer.h"
#include "png_writer.h"
#include "prandle_render.h"
#include "stored_formats.h"

struct PrandleRender {
    zplrender::RenderResult result;
    std::vector<std::string> warnings;
    int dpmm = 8;
};

#define PRANDLE_RENDER_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

zplrender::RenderOptions OptionsOf(const PrandleRenderOptions* options) {
    zplrender::RenderOptions o;
    if (options != nullptr) {
        o.dpmm = options->dpmm > 0 ? options->dpmm : 8;
        o.defaultWidth = options->default_width;
        o.defaultHeight = options->default_height;
    }
    return o;
}

} // namespace

PRANDLE_RENDER_EXPORT PrandleRender* prandleRender(const char* zpl, size_t size,
                                                   const PrandleRenderOptions* options) {
    try {
        zplrender::RenderOptions o = OptionsOf(options);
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

struct PrandleRenderStream {
    PrandleRenderStreamSink sink = nullptr;
    PrandleRenderWarningSink warnings = nullptr;
    void* context = nullptr;
    int format = PRANDLE_RENDER_PNG;
    int labels = 0;
    std::string error;
    bool stopped = false;
    std::optional<zplrender::PdfStream> pdf;
    std::optional<zplrender::LabelStream> stream;
    zplrender::PngWriter png; // one label's file, its buffer kept for the next
    // Stored formats as the printer keeps them: a download or a directory query draws nothing,
    // a recall draws the label it prints. The drawing gets whole labels; only a label that a
    // feed did not end is kept, until the next one ends it.
    zplrender::FormatMemory formats;
    std::string partial;

    bool Png() const { return format == PRANDLE_RENDER_PNG || format == PRANDLE_RENDER_PNG_AND_PDF; }
    bool Pdf() const { return format == PRANDLE_RENDER_PDF || format == PRANDLE_RENDER_PNG_AND_PDF; }

    bool Stop(std::string why) {
        if (error.empty())
            error = std::move(why);
        stopped = true;
        return false;
    }

    // At the first ^X<letter> (either case) at or after from; npos when there is none.
    static size_t FindX(std::string_view s, size_t from, char letter) {
        for (size_t at = s.find('^', from); at != std::string_view::npos; at = s.find('^', at + 1))
            if (at + 2 < s.size() && (s[at + 1] | 0x20) == 'x' && (s[at + 2] | 0x20) == letter)
                return at;
        return std::string_view::npos;
    }
    // Just after the ^XZ at or after from; npos when there is none.
    static size_t EndOfLabel(std::string_view s, size_t from) {
        const size_t at = FindX(s, from, 'z');
        return at == std::string_view::npos ? at : at + 3;
    }

    bool Draw(std::string_view label) {
        if (!zplrender::MentionsStoredFormats(label))
            return stream->Feed(label);
        const size_t xa = FindX(label, 0, 'a');
        if (xa == std::string_view::npos)
            return stream->Feed(label);
        // What stands before the label is drawn (and warned about) as it came.
        if (xa > 0 && !stream->Feed(label.substr(0, xa)))
            return false;
        label = label.substr(xa);
        zplrender::StoredLabel taken = formats.Take(label);
        switch (taken.kind) {
        case zplrender::StoredLabel::Kind::Plain:
            return stream->Feed(label);
        case zplrender::StoredLabel::Kind::Recall:
            if (!taken.known && warnings != nullptr)
                warnings(context, ("recall of " + taken.file +
                                   ": no such format was stored; the label prints without it")
                                      .c_str());
            return stream->Feed(taken.expanded);
        case zplrender::StoredLabel::Kind::Download:
        case zplrender::StoredLabel::Kind::Directory:
            break;
        }
        return true;
    }

    bool Feed(std::string_view bytes) {
        size_t start = 0;
        if (!partial.empty()) {
            // A ^XZ may stand across the two feeds.
            const size_t tail = std::min<size_t>(partial.size(), 2);
            const std::string seam = partial.substr(partial.size() - tail) +
                                     std::string(bytes.substr(0, std::min<size_t>(bytes.size(), 2)));
            size_t end = EndOfLabel(seam, 0);
            end = end != std::string_view::npos ? end - tail : EndOfLabel(bytes, 0);
            if (end == std::string_view::npos) {
                partial.append(bytes);
                return HoldAtMost();
            }
            partial.append(bytes.substr(0, end));
            const bool ok = Draw(partial);
            partial.clear();
            if (!ok)
                return false;
            start = end;
        }
        for (size_t end = EndOfLabel(bytes, start); end != std::string_view::npos;
             end = EndOfLabel(bytes, start)) {
            if (!Draw(bytes.substr(start, end - start)))
                return false;
            start = end;
        }
        partial.assign(bytes.substr(start));
        return HoldAtMost();
    }

    // A label that no ^XZ ends soon (a prefix changed by ^CC, or no end at all) goes on to the
    // drawing as it is once it is larger than any format worth keeping, so that what is held
    // stays within one label's bytes.
    static constexpr size_t kHeldBytes = size_t{4} << 20;
    bool HoldAtMost() {
        if (partial.size() <= kHeldBytes ||
            (partial.size() <= 4 * kHeldBytes && zplrender::MentionsStoredFormats(partial)))
            return true;
        const bool ok = stream->Feed(partial);
        partial.clear();
        return ok;
    }

    bool Finish() {
        if (!partial.empty()) {
            const std::string rest = std::move(partial);
            partial.clear();
            if (!Draw(rest))
                return false;
        }
        return stream->Finish();
    }

    bool Label(zplrender::RenderedLabel& label) {
        const int number = labels;
        if (Png()) {
            if (!png.Write(label.image))
                return Stop("out of memory encoding label " + std::to_string(number + 1));
            if (sink(context, PRANDLE_RENDER_PNG, number, reinterpret_cast<const char*>(png.Data()),
                     png.Size()) != 0) {
                stopped = true;
                return false;
            }
        }
        if (Pdf() && !pdf->Add(label.image)) {
            if (!stopped)
                Stop("the PDF encoder failed on label " + std::to_string(number + 1));
            return false;
        }
        ++labels;
        return true;
    }
};

PRANDLE_RENDER_EXPORT PrandleRenderStream* prandleRenderStreamOpen(const PrandleRenderOptions* options,
                                                                   int format,
                                                                   PrandleRenderStreamSink sink,
                                                                   PrandleRenderWarningSink warnings,
                                                                   void* context) {
    if (sink == nullptr ||
        (format != PRANDLE_RENDER_PNG && format != PRANDLE_RENDER_PDF &&
         format != PRANDLE_RENDER_PNG_AND_PDF))
        return nullptr;
    try {
        zplrender::RenderOptions o = OptionsOf(options);
        o.stopOutOfMemory = true;
        auto s = std::make_unique<PrandleRenderStream>();
        s->sink = sink;
        s->warnings = warnings;
        s->context = context;
        s->format = format;
        PrandleRenderStream* self = s.get();
        if (s->Pdf())
            s->pdf.emplace(o.dpmm, [self](const char* bytes, size_t size) {
                if (self->sink(self->context, PRANDLE_RENDER_PDF, self->labels, bytes, size) == 0)
                    return true;
                self->stopped = true;
                return false;
            });
        s->stream.emplace(
            o, [self](zplrender::RenderedLabel& label) { return self->Label(label); },
            [self](const zplrender::RenderWarning& w) {
                if (self->warnings != nullptr)
                    self->warnings(self->context, zplrender::FormatWarning(w).c_str());
            });
        return s.release();
    } catch (...) {
        return nullptr;
    }
}

namespace {

int Ended(PrandleRenderStream* s, bool ok) {
    if (ok && !s->stopped)
        return 0;
    if (!s->stream->Failure().empty())
        s->Stop(s->stream->Failure());
    s->stopped = true;
    return -1;
}

// step's result, or -1 with the stream stopped when it throws: no exception leaves the library.
template <typename Step> int Guarded(PrandleRenderStream* s, Step&& step) {
    if (s == nullptr || s->stopped)
        return -1;
    try {
        return step();
    } catch (const std::bad_alloc&) {
        s->Stop("out of memory drawing label " + std::to_string(s->labels + 1));
        return -1;
    } catch (...) {
        s->Stop("the renderer failed on label " + std::to_string(s->labels + 1));
        return -1;
    }
}

} // namespace

PRANDLE_RENDER_EXPORT int prandleRenderStreamFeed(PrandleRenderStream* s, const char* zpl,
                                                  size_t size) {
    return Guarded(s, [&] {
        return Ended(s, s->Feed(std::string_view(zpl != nullptr ? zpl : "",
                                                 zpl != nullptr ? size : 0)));
    });
}

PRANDLE_RENDER_EXPORT int prandleRenderStreamFinish(PrandleRenderStream* s) {
    return Guarded(s, [&] {
        if (Ended(s, s->Finish()) != 0)
            return -1;
        if (s->Pdf() && !s->pdf->Finish()) {
            if (!s->stopped)
                s->Stop("the PDF encoder failed at the document's end");
            return -1;
        }
        return 0;
    });
}

PRANDLE_RENDER_EXPORT int prandleRenderStreamLabelCount(const PrandleRenderStream* s) {
    return s != nullptr ? s->labels : 0;
}

PRANDLE_RENDER_EXPORT const char* prandleRenderStreamError(const PrandleRenderStream* s) {
    return s != nullptr ? s->error.c_str() : "";
}

PRANDLE_RENDER_EXPORT void prandleRenderStreamFree(PrandleRenderStream* s) {
    delete s;
}
