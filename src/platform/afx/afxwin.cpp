// Run-time class information, message map roots and resource lookup.
#include "afxwin.h"

// ---------------------------------------------------------------------------------------------
const CRuntimeClass CObject::classCObject = {"CObject", static_cast<int>(sizeof(CObject)), 0xFFFFu,
                                             nullptr, nullptr};

const CRuntimeClass* CObject::GetRuntimeClass() const {
    return RUNTIME_CLASS(CObject);
}

BOOL CObject::IsKindOf(const CRuntimeClass* pClass) const {
    return GetRuntimeClass()->IsDerivedFrom(pClass);
}

CObject* CRuntimeClass::CreateObject() const {
    return m_pfnCreateObject ? m_pfnCreateObject() : nullptr;
}

// Class records are compared by address, so each class must have exactly one record. The walk ends
// after CObject, whose base is null; a null pBaseClass therefore gives FALSE.
BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* pBaseClass) const {
    for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
        if (c == pBaseClass)
            return TRUE;
    return FALSE;
}

IMPLEMENT_DYNAMIC(CCmdTarget, CObject)

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
    // The single all-zero entry is the end mark, so the root map is empty, and its null base
    // function ends a walk up the maps.
    static const AFX_MSGMAP_ENTRY entries[] = {{0u, 0u, 0u, 0u}};
    static const AFX_MSGMAP map = {nullptr, &entries[0]};
    return &map;
}

const AFX_MSGMAP* CCmdTarget::GetMessageMap() const {
    return GetThisMessageMap();
}

// ---------------------------------------------------------------------------------------------
const AfxDialogTemplate* AfxResourceTable::FindDialog(UINT id) const {
    for (const AfxDialogTemplate& t : dialogs)
        if (t.id == id)
            return &t;
    return nullptr;
}

const char* AfxResourceTable::FindString(UINT id) const {
    for (const AfxStringResource& s : strings)
        if (s.id == id)
            return s.text;
    return nullptr;
}

namespace {

template <typename T> struct Lookup {
    UINT id;
    const T* found = nullptr;
};

// The finder is a template argument so that the lambda needs no capture: the id and the result
// travel through the void* context instead.
template <typename T, const T* (AfxResourceTable::*find)(UINT) const>
const T* FindInModules(UINT id) {
    Lookup<T> lookup{id};
    AfxForEachResourceModule(
        [](AFX_MODULE_STATE* state, void* context) {
            auto* l = static_cast<Lookup<T>*>(context);
            // A module without a resource table leaves found untouched and the search goes on.
            if (state->m_pResources)
                l->found = (state->m_pResources->*find)(l->id);
            // True has to end the walk: a later module lacking the entry would overwrite found
            // with null.
            return l->found != nullptr;
        },
        &lookup);
    return lookup.found;
}

} // namespace

// The result points into the module's own table; with duplicate ids in one table the first entry
// wins.
const AfxDialogTemplate* AfxFindDialogTemplate(UINT id) {
    return FindInModules<AfxDialogTemplate, &AfxResourceTable::FindDialog>(id);
}

const char* AfxFindStringResource(UINT id) {
    return FindInModules<char, &AfxResourceTable::FindString>(id);
}
