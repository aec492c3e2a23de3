// Helpers shared by the value library's tests.
#pragma once

#include "ostrel.h"
#include "ostrel_testing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <utility>

namespace value_test {

// Owns one reference and releases it at scope end, so that a failing assertion does not leave
// values behind for the leak check of the fixture.
class Ref {
  public:
    Ref() : h_(hvCreate()) {}
    explicit Ref(HVALUE adopted) : h_(adopted) {}
    Ref(Ref&& other) noexcept : h_(other.take()) {}
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            hvRelease(h_);
            h_ = other.take();
        }
        return *this;
    }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() { hvRelease(h_); }

    operator HVALUE() const { return h_; }
    // Hands the reference over to the caller.
    HVALUE take() { return std::exchange(h_, 0); }
    void reset() { hvRelease(take()); }

  private:
    HVALUE h_;
};

inline Ref Int(int32_t v) {
    Ref r;
    hvSetInt(r, v);
    return r;
}

inline Ref Double(double v) {
    Ref r;
    hvSetDouble(r, v);
    return r;
}

inline Ref Text(const char* s) {
    Ref r;
    hvSetString(r, s);
    return r;
}

// An array holding the given values (the array takes references of its own).
template <class... V> Ref Array(const V&... elements) {
    Ref r;
    EXPECT_EQ(hvDim(r, 0, 0), 1);
    (hvAppend(r, elements), ...);
    return r;
}

// The element at index, with the reference hvGetElement gave.
inline Ref Element(HVALUE array, unsigned index) {
    HVALUE e = 0;
    hvGetElement(array, index, &e);
    return Ref(e);
}

inline std::optional<int32_t> GetInt(HVALUE h) {
    int32_t v = 0;
    if (hvGetInt(h, &v) == 0)
        return std::nullopt;
    return v;
}

// Renders a value through the public getters only, e.g. [1, 2.5, "x", [empty]], so that whole
// trees compare in one assertion. Stops at a depth no test builds, so that a cycle let through
// fails an assertion instead of overflowing the stack.
inline std::string Describe(HVALUE h, int depth = 0) {
    if (depth > 64)
        return "...";
    std::ostringstream out;
    switch (hvGetType(h)) {
    case HV_TYPE_EMPTY:
        out << "empty";
        break;
    case HV_TYPE_INT:
        out << GetInt(h).value_or(-999);
        break;
    case HV_TYPE_DOUBLE: {
        double d = 0;
        hvGetDouble(h, &d);
        out << d;
        break;
    }
    case HV_TYPE_STRING: {
        const char* s = nullptr;
        hvGetString(h, &s);
        out << '"' << (s != nullptr ? s : "<null>") << '"';
        break;
    }
    case HV_TYPE_ARRAY:
        out << '[';
        for (int k = 0; k < hvGetCount(h); ++k) {
            out << (k != 0 ? ", " : "")
                << Describe(Element(h, static_cast<unsigned>(k)), depth + 1);
        }
        out << ']';
        break;
    default:
        out << "invalid";
    }
    return out.str();
}

// Every test ends with as many live values as it started with: leaks (a cycle, a missed
// element release) and double frees both show up here.
class ValueTest : public ::testing::Test {
  protected:
    void SetUp() override {
        hvTestFailCreate(0);
        hvTestFailDim(0);
        start_ = hvLiveCount();
    }
    void TearDown() override {
        hvTestFailCreate(0);
        hvTestFailDim(0);
        EXPECT_EQ(hvLiveCount(), start_) << "values leaked or freed too often";
    }
    unsigned start_ = 0;
};

template <class P>
class ValueParamTest : public ValueTest, public ::testing::WithParamInterface<P> {};

template <class P> std::string CaseName(const ::testing::TestParamInfo<P>& info) {
    return info.param.name;
}

} // namespace value_test
