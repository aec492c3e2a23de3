#include "label_images.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <memory>

#include "host_error.h"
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
    decltype(&prandleRender) render = nullptr;
    decltype(&prandleRenderFree) free = nullptr;
    decltype(&prandleRenderLabelCount) labelCount = nullptr;
    decltype(&prandleRenderWarningCount) warningCount = nullptr;
    decltype(&prandleRenderWarning) warning = nullptr;
    decltype(&prandleRenderEncode) encode = nullptr;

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
        Resolve(handle, path, render, "prandleRender");
        Resolve(handle, path, free, "prandleRenderFree");
        Resolve(handle, path, labelCount, "prandleRenderLabelCount");
        Resolve(handle, path, warningCount, "prandleRenderWarningCount");
        Resolve(handle, path, warning, "prandleRenderWarning");
        Resolve(handle, path, encode, "prandleRenderEncode");
    }
    template <typename F>
    static void Resolve(void* handle, const std::string& path, F& f, const char* name) {
        f = reinterpret_cast<F>(dlsym(handle, name));
        if (f == nullptr)
            throw HostError("the label renderer " + path + " does not export " + name);
    }
};

void Collect(void* context, const char* bytes, size_t size) {
    static_cast<std::string*>(context)->append(bytes, size);
}

std::string Encode(const Renderer& r, const PrandleRender* result, int label, int format,
                   const std::string& what) {
    std::string bytes;
    if (r.encode(result, label, format, &Collect, &bytes) != 0)
        throw HostError("cannot encode " + what);
    return bytes;
}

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

std::vector<std::string> PngNames(const std::string& png, size_t count) {
    if (count <= 1)
        return {png};
    std::filesystem::path path(png);
    const std::string stem = path.stem().string();
    const std::string ext = path.has_extension() ? path.extension().string() : ".png";
    std::vector<std::string> names;
    for (size_t i = 1; i <= count; ++i)
        names.push_back((path.parent_path() / (stem + "-" + std::to_string(i) + ext)).string());
    return names;
}

std::vector<std::string> WriteLabelImages(std::string_view zpl, const ImageOptions& options,
                                          const std::string& source) {
    const int dpmm = options.dpmm;
    if (dpmm != 6 && dpmm != 8 && dpmm != 12 && dpmm != 24)
        throw HostError("--dpmm " + std::to_string(dpmm) +
                        ": a printer has 6, 8, 12 or 24 dots/mm");
    PrandleRenderOptions o{dpmm, 0, 0};
    if (!options.size.empty()) {
        const auto [w, h] = ParseLabelSize(options.size, dpmm);
        o.default_width = w;
        o.default_height = h;
    }
    const Renderer& r = Renderer::Get();
    std::unique_ptr<PrandleRender, decltype(r.free)> result(r.render(zpl.data(), zpl.size(), &o),
                                                            r.free);
    if (!result)
        throw HostError("out of memory drawing the labels");
    for (int i = 0; i < r.warningCount(result.get()); ++i)
        std::cerr << "prandle: warning: " << Printable(source + r.warning(result.get(), i))
                  << "\n";
    const int count = r.labelCount(result.get());
    if (count == 0)
        throw HostError(source + " holds no label (^XA ... ^XZ): no image written");
    std::vector<std::string> written;
    if (!options.png.empty()) {
        const std::vector<std::string> names = PngNames(options.png, static_cast<size_t>(count));
        for (int i = 0; i < count; ++i) {
            WriteFileAtomically(
                names[static_cast<size_t>(i)],
                Encode(r, result.get(), i, PRANDLE_RENDER_PNG, names[static_cast<size_t>(i)]));
            written.push_back(names[static_cast<size_t>(i)]);
        }
    }
    if (!options.pdf.empty()) {
        WriteFileAtomically(options.pdf,
                            Encode(r, result.get(), 0, PRANDLE_RENDER_PDF, options.pdf));
        written.push_back(options.pdf);
    }
    return written;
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
