// The "~HS" answer parser on any bytes, as a printer, a line with noise or a cut connection
// may deliver them.
//
// Checked on every input: an answer that is not complete names what was wrong and leaves the
// fields as they were; a complete one, written again in the book's form, reads back to the
// same fields; a cut is never taken for a garbled answer (no prefix of a complete answer is
// invalid, and only its last line end may be missing); a garbled answer stays garbled
// whatever follows it.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz_input.h"
#include "host_status.h"

namespace {

std::string Written(const IOHostStatus& s) {
    char text[256];
    std::snprintf(text, sizeof text,
                  "\x02%03d,%d,%d,%04d,%03d,%d,%d,%d,000,%d,%d,%d\x03\r\n"
                  "\x02%03d,0,%d,%d,%d,%c,%d,%d,%08d,%d,%03d\x03\r\n"
                  "\x02%04d,%d\x03\r\n",
                  s.commSettings, s.paperOut, s.paused, s.labelLengthDots, s.formatsInBuffer,
                  s.bufferFull, s.diagnosticMode, s.partialFormat, s.corruptRam, s.underTemperature,
                  s.overTemperature, s.functionSettings, s.headOpen, s.ribbonOut, s.thermalTransfer,
                  s.printMode, s.printWidthMode, s.labelWaiting, s.labelsRemaining,
                  s.formatWhilePrinting, s.graphicsStored, s.password, s.staticRam);
    return text;
}

bool Same(const IOHostStatus& a, const IOHostStatus& b) {
    return Written(a) == Written(b);
}

IOHostStatusResult Parse(const std::string& bytes, IOHostStatus& s, std::string& error) {
    return IOParseHostStatus(bytes.data(), bytes.size(), s, error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    IOHostStatus untouched;
    untouched.labelLengthDots = -1;
    untouched.printMode = '?';
    IOHostStatus s = untouched;
    std::string error = "\x01";
    const IOHostStatusResult r = Parse(bytes, s, error);

    if (r != IOHostStatusResult::Complete) {
        if (error.empty() || error == "\x01")
            fuzz::Fail("a reply that is not complete gave no reason: %s",
                       fuzz::Quote(bytes).c_str());
        if (!Same(s, untouched) || s.labelLengthDots != -1)
            fuzz::Fail("a reply that is not complete changed the fields (%s): %s", error.c_str(),
                       fuzz::Quote(bytes).c_str());
        if (r == IOHostStatusResult::Invalid) {
            IOHostStatus t;
            std::string again;
            if (Parse(bytes + "\x03\r\n\x02"
                              "1234,0\x03\r\n",
                      t, again) != IOHostStatusResult::Invalid)
                fuzz::Fail("a garbled reply (%s) was mended by what followed: %s", error.c_str(),
                           fuzz::Quote(bytes).c_str());
        }
        return 0;
    }
    if (!error.empty())
        fuzz::Fail("a complete reply left the error \"%s\"", error.c_str());

    IOHostStatus back;
    std::string again;
    const std::string written = Written(s);
    if (Parse(written, back, again) != IOHostStatusResult::Complete || !Same(back, s))
        fuzz::Fail("fields written again do not read back (%s): %s", again.c_str(),
                   fuzz::Quote(written).c_str());

    if (size <= 512) {
        for (size_t n = 0; n < size; ++n) {
            IOHostStatus p;
            std::string why;
            const IOHostStatusResult cut = IOParseHostStatus(bytes.data(), n, p, why);
            if (cut == IOHostStatusResult::Invalid)
                fuzz::Fail("the first %zu bytes of a complete reply read as garbled (%s)", n,
                           why.c_str());
            if (cut == IOHostStatusResult::Complete &&
                (size - n > 2 || bytes.find_first_not_of("\r\n", n) != std::string::npos))
                fuzz::Fail("the first %zu bytes of a complete reply of %zu read as complete", n,
                           size);
        }
    }
    return 0;
}
