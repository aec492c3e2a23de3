#include "label_images.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "host_error.h"
#include "output_file.h"
#include "prandle_render.h"
#include "settings_file.h"
#include "text_utils.h"

namespace host {

namespace {

std::string RendererPath() {
    if (const char* env = std::getenv("PRANDLE_RENDERER"); env != nullptr && *env != '\0')
        return env;
    char self[4096];
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "libprandle_render.so";
    const std::filesystem::path bin =
        std::filesystem::path(std::string(self, static_cast<size_t>(n))).parent_path();
#ifdef PRANDLE_RENDERER_FROM_BINDIR
    // Installed, among the program's private libraries; in the build tree in build/lib.
    const std::filesystem::path installed = bin / PRANDLE_RENDERER_FROM_BINDIR;
    std::error_code error;
    if (std::filesystem::exists(installed, error))
        return installed.lexically_normal().string();
#endif
    return (bin.parent_path() / "lib" / "libprandle_render.so").string();
}

// The renderer, opened once for the run and kept (Qt does not unload cleanly).
class Renderer {
  public:
    static const Renderer& Get() {
        static const Renderer renderer;
        return renderer;
    }
    decltype(&prandleRenderStreamOpen) streamOpen = nullptr;
    decltype(&prandleRenderStreamFeed) streamFeed = nullptr;
    decltype(&prandleRenderStreamFinish) streamFinish = nullptr;
    decltype(&prandleRenderStreamLabelCount) streamLabelCount = nullptr;
    decltype(&prandleRenderStreamError) streamError = nullptr;
    decltype(&prandleRenderStreamFree) streamFree = nullptr;

  private:
    Renderer() {
        const std::string path = RendererPath();
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            throw HostError("cannot load the label renderer " + path + ": " +
                            (why != nullptr ? why : "unknown reason") +
                            " (it needs Qt 6 Gui and libzint; set PRANDLE_RENDERER to its path)");
        }
        Resolve(handle, path, streamOpen, "prandleRenderStreamOpen");
        Resolve(handle, path, streamFeed, "prandleRenderStreamFeed");
        Resolve(handle, path, streamFinish, "prandleRenderStreamFinish");
        Resolve(handle, path, streamLabelCount, "prandleRenderStreamLabelCount");
        Resolve(handle, path, streamError, "prandleRenderStreamError");
        Resolve(handle, path, streamFree, "prandleRenderStreamFree");
    }
    template <typename F>
    static void Resolve(void* handle, const std::string& path, F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (f == nullptr)
            throw HostError("the label renderer " + path + " does not export " + name);
    }
};

std::string SystemError(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

void WriteBytes(int fd, const char* bytes, size_t size, const std::string& name) {
    while (size > 0) {
        const ssize_t n = write(fd, bytes, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw HostError(SystemError("cannot write", name, errno));
        }
        bytes += n;
        size -= static_cast<size_t>(n);
    }
}

// The files of one drawing, written as the renderer hands the labels over: a label's PNG file
// is written as it comes (the first one is kept until a second label says whether its name is
// OUT.png or OUT-1.png), the PDF grows in its temporary file page by page.
class ImageFiles {
  public:
    ImageFiles(const ImageOptions& options, const std::string& source)
        : m_options(options), m_source(source), m_r(CheckedRenderer(options)) {
        PrandleRenderOptions o{options.dpmm, 0, 0};
        if (!options.size.empty()) {
            const auto [w, h] = ParseLabelSize(options.size, options.dpmm);
            o.default_width = w;
            o.default_height = h;
        }
        const bool png = !options.png.empty();
        const bool pdf = !options.pdf.empty();
        if (pdf)
            m_pdf = std::make_unique<OutputFile>(options.pdf, OutputFile::Named{});
        int format = PRANDLE_RENDER_PNG;
        if (pdf)
            format = png ? int{PRANDLE_RENDER_PNG_AND_PDF} : int{PRANDLE_RENDER_PDF};
        m_stream = m_r.streamOpen(&o, format, &ImageFiles::Sink, &ImageFiles::Warning, this);
        if (m_stream == nullptr)
            throw HostError("out of memory drawing the labels");
    }
    ~ImageFiles() { m_r.streamFree(m_stream); }
    ImageFiles(const ImageFiles&) = delete;
    ImageFiles& operator=(const ImageFiles&) = delete;

    void Feed(std::string_view zpl) {
        if (m_r.streamFeed(m_stream, zpl.data(), zpl.size()) != 0)
            Stopped();
    }

    std::vector<std::string> Finish() {
        if (m_r.streamFinish(m_stream) != 0)
            Stopped();
        if (m_r.streamLabelCount(m_stream) == 0)
            throw HostError(m_source + " holds no label (^XA ... ^XZ): no image written");
        if (m_held)
            WritePng(m_options.png, *m_held);
        if (!m_pngs.empty())
            SyncFolders({m_folder});
        std::vector<std::string> written = std::move(m_pngs);
        if (m_pdf) {
            m_pdf->Commit();
            written.push_back(m_options.pdf);
        }
        return written;
    }

  private:
    // The options are refused before the renderer is loaded.
    static const Renderer& CheckedRenderer(const ImageOptions& options) {
        const int dpmm = options.dpmm;
        if (dpmm != 6 && dpmm != 8 && dpmm != 12 && dpmm != 24)
            throw HostError("--dpmm " + std::to_string(dpmm) +
                            ": a printer has 6, 8, 12 or 24 dots/mm");
        if (!options.size.empty())
            ParseLabelSize(options.size, dpmm);
        return Renderer::Get();
    }

    static int Sink(void* context, int format, int label, const char* bytes, size_t size) {
        auto* self = static_cast<ImageFiles*>(context);
        try {
            if (format == PRANDLE_RENDER_PDF)
                WriteBytes(self->m_pdf->fd(), bytes, size, self->m_pdf->name());
            else
                self->Png(label, std::string_view(bytes, size));
            return 0;
        } catch (...) {
            self->m_error = std::current_exception();
            return 1;
        }
    }

    static void Warning(void* context, const char* warning) {
        std::cerr << "prandle: warning: "
                  << Printable(static_cast<ImageFiles*>(context)->m_source + warning) << "\n";
    }

    void Png(int label, std::string_view bytes) {
        if (label == 0) {
            m_held = std::string(bytes);
            return;
        }
        if (m_held) {
            WritePng(Numbered(1), *m_held);
            m_held.reset();
        }
        WritePng(Numbered(label + 1), bytes);
    }

    // Whole or not at all, as every file of ours; on disk once the folder is synced at the end
    // (a wait for the disk after each of thousands of files would take most of the time).
    void WritePng(const std::string& name, std::string_view bytes) {
        OutputFile out(name, OutputFile::Named{});
        WriteBytes(out.fd(), bytes.data(), bytes.size(), out.name());
        out.CommitUnsynced();
        m_pngs.push_back(name);
    }

    // OUT-N.png for label N of several (OUT.png names OUT-1.png, OUT-2.png, ...).
    std::string Numbered(int number) const {
        const std::filesystem::path path(m_options.png);
        const std::string ext = path.has_extension() ? path.extension().string() : ".png";
        return (path.parent_path() / (path.stem().string() + "-" + std::to_string(number) + ext))
            .string();
    }

    [[noreturn]] void Stopped() {
        if (m_error)
            std::rethrow_exception(m_error);
        // The first label was drawn and a later one was not: there were several.
        if (m_held && m_r.streamLabelCount(m_stream) == 1) {
            WritePng(Numbered(1), *m_held);
            m_held.reset();
        }
        if (!m_pngs.empty())
            SyncFolders({m_folder});
        const std::string why = m_r.streamError(m_stream);
        throw HostError(m_source + " " + (why.empty() ? "the renderer stopped" : why) +
                        "; no more images written");
    }

    const ImageOptions& m_options;
    const std::string& m_source;
    const Renderer& m_r;
    std::unique_ptr<OutputFile> m_pdf;
    std::string m_folder = std::filesystem::path(m_options.png).parent_path().string();
    PrandleRenderStream* m_stream = nullptr;
    std::optional<std::string> m_held; // the first label's PNG file
    std::vector<std::string> m_pngs;
    std::exception_ptr m_error;
};

} // namespace

std::pair<int, int> ParseLabelSize(const std::string& size, int dpmm) {
    const auto refuse = [&] {
        return HostError("--size " + size +
                         ": give WIDTHxHEIGHT in inches or millimetres, "
                         "e.g. 4x6in or 100x150mm");
    };
    if (size.size() < 5)
        throw refuse();
    const std::string unit = size.substr(size.size() - 2);
    double perUnit = 0;
    if (EqualNoCase(unit, "in"))
        perUnit = 25.4;
    else if (EqualNoCase(unit, "mm"))
        perUnit = 1;
    else
        throw refuse();
    const std::string numbers = size.substr(0, size.size() - 2);
    const size_t x = numbers.find_first_of("xX");
    if (x == std::string::npos)
        throw refuse();
    const auto number = [&](const std::string& s) {
        char* end = nullptr;
        const double v = std::strtod(s.c_str(), &end);
        if (s.empty() || end != s.c_str() + s.size() || !(v > 0) || v * perUnit > 4000)
            throw refuse();
        return static_cast<int>(std::floor(v * perUnit * dpmm + 1e-6));
    };
    return {number(numbers.substr(0, x)), number(numbers.substr(x + 1))};
}

std::vector<std::string> WriteLabelImages(std::string_view zpl, const ImageOptions& options,
                                          const std::string& source) {
    ImageFiles files(options, source);
    files.Feed(zpl);
    return files.Finish();
}

std::vector<std::string> WriteLabelImagesOfFile(const std::string& path,
                                                const ImageOptions& options,
                                                const std::string& source) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(SystemError("cannot open", path, errno));
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* f) {
        close(*f);
        delete f;
    });
    ImageFiles files(options, source);
    std::vector<char> buffer(1 << 16);
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw HostError(SystemError("cannot read", path, errno));
        }
        if (n == 0)
            break;
        files.Feed(std::string_view(buffer.data(), static_cast<size_t>(n)));
    }
    return files.Finish();
}

std::function<std::string(unsigned, const std::string&)> LabelImageWriter(const ImageOptions& o) {
    std::error_code error;
    if (!std::filesystem::is_directory(o.png, error))
        throw HostError("--png " + o.png + ": no such folder (listen writes label-N.png into it)");
    if (!o.size.empty())
        ParseLabelSize(o.size, o.dpmm);
    Renderer::Get();
    return [o](unsigned number, const std::string& label) -> std::string {
        ImageOptions one = o;
        one.png =
            (std::filesystem::path(o.png) / ("label-" + std::to_string(number) + ".png")).string();
        try {
            WriteLabelImages(label, one, "label " + std::to_string(number) + ":");
        } catch (const HostError& e) {
            return "image of label " + std::to_string(number) + " not written: " + e.what();
        }
        return "image: " + one.png;
    };
}

} // namespace host
