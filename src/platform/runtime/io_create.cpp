#include <array>
#include <iterator>
#include <map>
#include <mutex>
#include <new>
#include <string>

#include "io_catalog.h"
#include "io_interfaces.h"
#include "io_settings.h"
#include "tessel.h"
#include "tessel_testing.h"

namespace {

// The built-in interface types. A new type is a file of its own plus one line here.
struct InterfaceType {
    const char* name;
    IOInterfaceFactory create;
};
constexpr InterfaceType kInterfaceTypes[] = {
    {"Serial", CreateSerialInterface},
    {"Ethernet", CreateEthernetInterface},
    {"File", CreateFileInterface},
};

// Setting names and type names are ASCII; the process locale must not matter.
std::string FoldCase(const char* s) {
    std::string out(s != nullptr ? s : "");
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

struct Registry {
    std::mutex mutex;
    std::map<std::string, IOInterfaceFactory> types; // by folded name
};

Registry& TestTypes() {
    static Registry* const registry = new Registry;
    return *registry;
}

IOInterfaceFactory FindFactory(const char* type) {
    const std::string key = FoldCase(type);
    {
        Registry& r = TestTypes();
        std::lock_guard lock(r.mutex);
        auto it = r.types.find(key);
        if (it != r.types.end())
            return it->second;
    }
    for (const InterfaceType& t : kInterfaceTypes)
        if (FoldCase(t.name) == key)
            return t.create;
    return nullptr;
}

void ReportUnknownType(const CString& type) {
    IOReportSettingProblem(
        "IO.Type",
        AfxFormat("IOCreateIOInterface2: unknown interface type \"%s\" in setting \"IO.Type\"",
                  type.GetString()));
}

bool BuiltIn(IOInterfaceFactory factory) {
    for (const InterfaceType& t : kInterfaceTypes)
        if (t.create == factory)
            return true;
    return false;
}

} // namespace

HRESULT IOCheckInterfaceSettings(CConfigData& bag, std::string* setting, std::string* why) {
    IOSettingCheck check;
    HRESULT hr = E_FAIL;
    try {
        CString type;
        bag.GetStr("IO.Type", type);
        const IOInterfaceFactory create = FindFactory(type);
        if (create == nullptr) {
            ReportUnknownType(type);
            hr = E_INVALIDARG;
        } else {
            // A type a test registered reads settings of its own, which are not checked here.
            hr = BuiltIn(create) ? create(bag, nullptr, nullptr) : S_OK;
        }
    } catch (const std::bad_alloc&) {
        hr = E_OUTOFMEMORY;
    } catch (...) {
        hr = E_FAIL;
    }
    if (hr < 0 && check.line.empty())
        check.line = "the settings could not be read";
    if (setting != nullptr)
        *setting = hr < 0 ? check.setting : std::string();
    if (why != nullptr)
        *why = hr < 0 ? check.line : std::string();
    return hr;
}

const char* const* IOGetInterfaceTypeNames() {
    static const auto names = [] {
        std::array<const char*, std::size(kInterfaceTypes) + 1> list{};
        for (size_t i = 0; i < std::size(kInterfaceTypes); ++i)
            list[i] = kInterfaceTypes[i].name;
        return list;
    }();
    return names.data();
}

void IOTestRegisterInterfaceType(const char* name, IOInterfaceFactory factory) {
    if (name == nullptr)
        return;
    try {
        Registry& r = TestTypes();
        std::lock_guard lock(r.mutex);
        if (factory != nullptr)
            r.types[FoldCase(name)] = factory;
        else
            r.types.erase(FoldCase(name));
    } catch (...) {
    }
}

HRESULT IOCreateIOInterface2(CConfigData& bag, IIOHost* host, IIOInterface** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    try {
        CString type;
        bag.GetStr("IO.Type", type);
        IOInterfaceFactory create = FindFactory(type);
        if (create == nullptr) {
            ReportUnknownType(type);
            return E_INVALIDARG;
        }
        // Called outside the registry's lock: a factory may itself register types.
        return create(bag, host, out);
    } catch (const std::bad_alloc&) {
        Log(logDriver, "IOCreateIOInterface2: out of memory");
        return E_OUTOFMEMORY;
    } catch (...) {
        Log(logDriver, "IOCreateIOInterface2: the interface could not be created");
        return E_FAIL;
    }
}
