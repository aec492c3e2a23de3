// Label images drawn a label at a time through the built program: the memory a run needs does
// not grow with the number of labels, and memory that runs out is one line and status 1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>
#include <string>

#include "program_folder.h"

namespace {

using test::Args;
using test::ChildResult;
using test::Folder;
using test::In;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

// The program run under an address space limit (ulimit -v, in KiB).
ChildResult UnderLimit(const Folder& f, unsigned long kib, const std::vector<std::string>& args) {
    std::string command = "ulimit -v " + std::to_string(kib) + " && exec";
    for (const std::string& a : Args(args))
        command += " '" + a + "'";
    return test::Run({"/bin/sh", "-c", command}, In(f, {"QT_QPA_PLATFORM=offscreen"}));
}

std::string Labels(int count) {
    std::string zpl;
    for (int i = 0; i < count; ++i)
        zpl += "^XA^PW812^LL1218^FO40,40^A0N,40,40^FDLabel " + std::to_string(i) +
               "^FS^FO40,100^GB700,4,4^FS^XZ\n";
    return zpl;
}

// The smallest limit, in steps of 16 MiB, under which ten labels are drawn.
unsigned long LimitForTenLabels(const Folder& f) {
    f.Write("ten.zpl", Labels(10));
    for (unsigned long kib = 64UL << 10; kib <= 8UL << 20; kib += 16UL << 10)
        if (UnderLimit(f, kib, {"preview", "ten.zpl", "-o", "ten.png"}).status == 0)
            return kib;
    ADD_FAILURE() << "ten labels are not drawn under 8 GiB";
    return 0;
}

TEST(HostImages, ManyLabelsDrawUnderTheLimitOfTenAndALabelTooLargeIsOneLine) {
    if (kAddressSanitizer)
        GTEST_SKIP() << "the address sanitizer reserves more address space than any limit";
    Folder f;
    const unsigned long limit = LimitForTenLabels(f) + (32UL << 10);
    ASSERT_GT(limit, 32UL << 10);
    // 300 labels of 4 x 6 in: a megabyte or more each if they were held.
    f.Write("many.zpl", Labels(300));
    for (const char* out : {"many.png", "many.pdf"}) {
        const ChildResult many = UnderLimit(f, limit, {"preview", "many.zpl", "-o", out});
        EXPECT_EQ(many.status, 0) << out << ": " << many.err;
        EXPECT_EQ(many.err, "") << out;
    }
    EXPECT_TRUE(std::filesystem::exists(f / "many-300.png"));
    EXPECT_TRUE(std::filesystem::exists(f / "many.pdf"));

    // 64 million dots, within what one label may have, beyond what the limit leaves.
    f.Write("huge.zpl", "^XA^PW812^FO0,0^GB10,10,10^FS^XZ^XA^PW8000^LL8000^FO0,0^GB10,10,10^FS^XZ");
    for (const char* out : {"huge.png", "huge.pdf"}) {
        const ChildResult huge = UnderLimit(f, limit, {"preview", "huge.zpl", "-o", out});
        EXPECT_EQ(huge.status, 1) << out << ": " << huge.err;
        EXPECT_EQ(huge.err, "prandle: huge.zpl: out of memory for a label of 8000 by 8000 dots; "
                            "no more images written\n")
            << out;
    }
    EXPECT_TRUE(std::filesystem::exists(f / "huge-1.png"));
    EXPECT_FALSE(std::filesystem::exists(f / "huge.pdf"));
    EXPECT_FALSE(std::filesystem::exists(f / "huge-2.png"));
}

// Under the address sanitizer, its own limit on one allocation stands in for the memory.
TEST(HostImages, ALabelTooLargeForTheAllocatorIsOneLine) {
    if (!kAddressSanitizer)
        GTEST_SKIP() << "the address space limit is tested without the address sanitizer";
    Folder f;
    f.Write("huge.zpl", "^XA^PW8000^LL8000^FO0,0^GB10,10,10^FS^XZ");
    const char* old = std::getenv("ASAN_OPTIONS");
    const std::string options = std::string("ASAN_OPTIONS=") + (old != nullptr ? old : "") +
                                ":allocator_may_return_null=1:max_allocation_size_mb=32";
    const ChildResult huge =
        test::Run(Args({"preview", "huge.zpl", "-o", "huge.png"}),
                  In(f, {"QT_QPA_PLATFORM=offscreen", options}));
    EXPECT_EQ(huge.status, 1) << huge.err;
    // The sanitizer names the allocation it refused on a line of its own ("==PID==WARNING").
    std::string ours;
    std::istringstream lines(huge.err);
    for (std::string line; std::getline(lines, line);)
        if (!line.starts_with("=="))
            ours += line + "\n";
    EXPECT_EQ(ours, "prandle: huge.zpl: out of memory for a label of 8000 by 8000 dots; "
                    "no more images written\n");
}

} // namespace
