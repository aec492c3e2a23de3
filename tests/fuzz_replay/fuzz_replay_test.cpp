// Every seed and every kept failure of the fuzz targets, run through the harness of its
// target. A harness aborts on a wrong answer, so a failure shows as a crashed test; the file
// being replayed is named on stderr just before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" {
// C linkage leaves the parameter types out of the symbol, so the linker would not notice a
// definition whose signature differs from these declarations.
int Replay_fuzz_request(const uint8_t* data, size_t size);
int Replay_fuzz_template(const uint8_t* data, size_t size);
int Replay_fuzz_config(const uint8_t* data, size_t size);
int Replay_fuzz_subst_diff(const uint8_t* data, size_t size);
int Replay_fuzz_host_json(const uint8_t* data, size_t size);
int Replay_fuzz_host_script(const uint8_t* data, size_t size);
int Replay_fuzz_host_csv(const uint8_t* data, size_t size);
int Replay_fuzz_host_status(const uint8_t* data, size_t size);
int Replay_fuzz_render(const uint8_t* data, size_t size);
int Replay_fuzz_exports(const uint8_t* data, size_t size);
int Replay_fuzz_interface(const uint8_t* data, size_t size);
}

namespace {

namespace fs = std::filesystem;

// The name does double duty: it is the folder searched under corpus and regressions, and the
// suffix of the test's name, so it must be unique and hold only letters, digits and underscores.
struct Target {
    const char* name;
    int (*run)(const uint8_t*, size_t);
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Target.
void PrintTo(const Target& t, std::ostream* os) { *os << t.name; }

std::vector<fs::path> Inputs(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* folder : {"corpus", "regressions"}) {
        const fs::path dir = fs::path(PRANDLE_FUZZ_DIR) / folder / target;
        // Either folder may be absent, as for a target with no kept failure; directory_iterator
        // would throw on it.
        if (!fs::is_directory(dir))
            continue;
        for (const fs::directory_entry& e : fs::directory_iterator(dir))
            if (e.is_regular_file())
                files.push_back(e.path());
    }
    // Directory order is unspecified; sorting replays the files in the same order on each run over
    // the same folders.
    std::sort(files.begin(), files.end());
    return files;
}

class FuzzReplay : public ::testing::TestWithParam<Target> {};

TEST_P(FuzzReplay, EveryKeptInputPasses) {
    const Target& target = GetParam();
    const std::vector<fs::path> files = Inputs(target.name);
    // Without this a wrong folder or a misspelt name would pass, having replayed nothing.
    ASSERT_FALSE(files.empty()) << "no seeds for " << target.name;
    for (const fs::path& file : files) {
        std::ifstream in(file, std::ios::binary);
        ASSERT_TRUE(in) << file;
        // An empty file gives size 0 and possibly a null data pointer, which the harness must
        // accept.
        const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                      std::istreambuf_iterator<char>()};
        // stderr is unbuffered, so the name is out even when the harness aborts on the next call.
        std::fprintf(stderr, "replaying %s\n", file.c_str());
        // A nonzero return fails the test but lets the remaining files run; an abort ends the
        // whole process.
        EXPECT_EQ(target.run(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()), 0)
            << file;
    }
}

// A new target needs its declaration above, an entry here and at least one input file.
INSTANTIATE_TEST_SUITE_P(Targets, FuzzReplay,
                         ::testing::Values(Target{"fuzz_request", Replay_fuzz_request},
                                           Target{"fuzz_template", Replay_fuzz_template},
                                           Target{"fuzz_config", Replay_fuzz_config},
                                           Target{"fuzz_subst_diff", Replay_fuzz_subst_diff},
                                           Target{"fuzz_host_json", Replay_fuzz_host_json},
                                           Target{"fuzz_host_script", Replay_fuzz_host_script},
                                           Target{"fuzz_host_csv", Replay_fuzz_host_csv},
                                           Target{"fuzz_host_status", Replay_fuzz_host_status},
                                           Target{"fuzz_render", Replay_fuzz_render},
                                           Target{"fuzz_exports", Replay_fuzz_exports},
                                           Target{"fuzz_interface", Replay_fuzz_interface}),
                         [](const ::testing::TestParamInfo<Target>& param) {
                             // Gives names such as
                             // Targets/FuzzReplay.EveryKeptInputPasses/fuzz_request, so a filter
                             // can pick one target.
                             return std::string(param.param.name);
                         });

} // namespace
