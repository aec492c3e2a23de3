// Building and reading settings records value by value, for the bag's tests: malformed
// elements included, and a reader that fails the test on anything but exact pairs.
#pragma once

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "config_data.h"
#include "ostrel.h"

namespace rt {

using Value = CConfigData::Value;
using Props = std::vector<std::pair<std::string, Value>>;

// Each Make* returns a new value with one reference that the caller owns.
inline HVALUE MakeEmpty() {
    return hvCreate();
}

inline HVALUE MakeScalar(const Value& v) {
    HVALUE h = hvCreate();
    if (auto i = std::get_if<int32_t>(&v))
        hvSetInt(h, *i);
    else if (auto d = std::get_if<double>(&v))
        hvSetDouble(h, *d);
    else
        hvSetString(h, std::get<std::string>(v).c_str());
    return h;
}

// An array of the given elements; takes over the caller's reference to each.
inline HVALUE MakeArray(std::initializer_list<HVALUE> elements) {
    HVALUE a = hvCreate();
    hvDim(a, 12, static_cast<unsigned>(elements.size()));
    unsigned i = 0;
    for (HVALUE e : elements) {
        hvSetElement(a, i++, e);
        hvRelease(e);
    }
    return a;
}

inline HVALUE MakePair(const std::string& name, const Value& v) {
    return MakeArray({MakeScalar(name), MakeScalar(v)});
}

inline HVALUE MakeRecord(const Props& props) {
    HVALUE a = hvCreate();
    hvDim(a, 12, static_cast<unsigned>(props.size()));
    for (size_t i = 0; i < props.size(); ++i) {
        HVALUE p = MakePair(props[i].first, props[i].second);
        hvSetElement(a, static_cast<unsigned>(i), p);
        hvRelease(p);
    }
    return a;
}

// The record's pairs in order; adds a test failure for anything that is not an exact pair.
inline Props ReadRecord(HVALUE record) {
    Props out;
    EXPECT_EQ(hvGetType(record), HV_TYPE_ARRAY);
    const int n = hvGetCount(record);
    for (int i = 0; i < n; ++i) {
        HVALUE pair = 0, name = 0, value = 0;
        hvGetElement(record, static_cast<unsigned>(i), &pair);
        EXPECT_EQ(hvGetType(pair), HV_TYPE_ARRAY) << "element " << i;
        EXPECT_EQ(hvGetCount(pair), 2) << "element " << i;
        hvGetElement(pair, 0, &name);
        hvGetElement(pair, 1, &value);
        const char* text = nullptr;
        EXPECT_TRUE(hvGetString(name, &text)) << "name of element " << i;
        Value v;
        int32_t iv = 0;
        double dv = 0;
        const char* sv = nullptr;
        switch (hvGetType(value)) {
        case HV_TYPE_INT:
            hvGetInt(value, &iv);
            v = iv;
            break;
        case HV_TYPE_DOUBLE:
            hvGetDouble(value, &dv);
            v = dv;
            break;
        case HV_TYPE_STRING:
            hvGetString(value, &sv);
            v = std::string(sv ? sv : "");
            break;
        default:
            ADD_FAILURE() << "value of element " << i << " has type " << hvGetType(value);
        }
        out.emplace_back(text ? text : "", v);
        hvRelease(value);
        hvRelease(name);
        hvRelease(pair);
    }
    return out;
}

inline Props BagProps(const CConfigData& bag) {
    Props out;
    for (const auto& p : bag.Properties())
        out.emplace_back(p.name, p.value);
    return out;
}

// Fails a test that leaves values alive which were not alive when it started.
class LeakChecked : public ::testing::Test {
  protected:
    void SetUp() override { m_liveAtStart = hvLiveCount(); }
    void TearDown() override { EXPECT_EQ(hvLiveCount(), m_liveAtStart) << "values leaked"; }

  private:
    unsigned m_liveAtStart = 0;
};

} // namespace rt
