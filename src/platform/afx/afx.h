// The window-framework layer, the part without windows: narrow strings, string arrays, a
// pointer list with block allocation, a critical section with its lock object, and the module
// state that tells which library's resources are current on a thread.
//
// Shared by the kit runtime and the driver (libafx.so). Everything is narrow (UTF-8) text.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wintypes.h"

#define AFX_API __attribute__((visibility("default")))

using INT_PTR = std::ptrdiff_t;

// ---------------------------------------------------------------------------------------------
// CString: a narrow, value-semantic text. Indices are byte positions.
class AFX_API CString {
  public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    CString(const char* s, int length) : m_s(s ? std::string(s, static_cast<size_t>(length)) : "") {}
    CString(std::string s) : m_s(std::move(s)) {}
    CString(std::string_view s) : m_s(s) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const char* GetString() const { return m_s.c_str(); }
    operator const char*() const { return m_s.c_str(); }
    char GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    char operator[](int i) const { return GetAt(i); }
    void SetAt(int i, char c) { m_s[static_cast<size_t>(i)] = c; }

    // Position of the first occurrence at or after start, or -1.
    int Find(char c, int start = 0) const;
    int Find(const char* sub, int start = 0) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;

    int Compare(const char* other) const;
    int CompareNoCase(const char* other) const;

    CString& operator=(const char* s) {
        m_s = s ? s : "";
        return *this;
    }
    CString& operator+=(const char* s) {
        if (s)
            m_s += s;
        return *this;
    }
    CString& operator+=(const CString& s) {
        m_s += s.m_s;
        return *this;
    }
    CString& operator+=(char c) {
        m_s += c;
        return *this;
    }

    // printf-style formatting; "%hs" is accepted as a narrow "%s".
    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    const std::string& str() const { return m_s; }
    std::string& str() { return m_s; }

    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }

  private:
    std::string m_s;
};

// Formats printf-style into a std::string. Accepts MSVC's "%hs" as a narrow "%s" (the
// driver's log formats use it); every other conversion follows the C library.
AFX_API std::string AfxFormatV(const char* format, va_list args);
AFX_API std::string AfxFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---------------------------------------------------------------------------------------------
class AFX_API CStringArray {
  public:
    INT_PTR GetSize() const { return static_cast<INT_PTR>(m_items.size()); }
    INT_PTR GetCount() const { return GetSize(); }
    bool IsEmpty() const { return m_items.empty(); }
    INT_PTR Add(const CString& s) {
        m_items.push_back(s);
        return GetSize() - 1;
    }
    const CString& GetAt(INT_PTR i) const { return m_items[static_cast<size_t>(i)]; }
    CString& ElementAt(INT_PTR i) { return m_items[static_cast<size_t>(i)]; }
    const CString& operator[](INT_PTR i) const { return GetAt(i); }
    CString& operator[](INT_PTR i) { return ElementAt(i); }
    void SetAt(INT_PTR i, const CString& s) { m_items[static_cast<size_t>(i)] = s; }
    void RemoveAll() { m_items.clear(); }

  private:
    std::vector<CString> m_items;
};

// ---------------------------------------------------------------------------------------------
// CPtrList: a doubly linked list of untyped pointers. Nodes are allocated nBlockSize at a time
// and recycled through a free list; blocks are returned only by RemoveAll and the destructor.
// AddHead and AddTail throw std::bad_alloc when no node can be made; the list is unchanged then.
struct __POSITION {};
using POSITION = __POSITION*;

class AFX_API CPtrList {
  public:
    explicit CPtrList(INT_PTR nBlockSize = 10);
    ~CPtrList();
    CPtrList(const CPtrList&) = delete;
    CPtrList& operator=(const CPtrList&) = delete;

    INT_PTR GetCount() const { return m_nCount; }
    INT_PTR GetSize() const { return m_nCount; }
    bool IsEmpty() const { return m_nCount == 0; }
    INT_PTR GetBlockSize() const { return m_nBlockSize; }
    // Blocks of nodes allocated so far (for tests of the block allocation).
    INT_PTR GetBlockCount() const { return static_cast<INT_PTR>(m_blocks.size()); }

    void*& GetHead();
    void*& GetTail();
    POSITION AddHead(void* p);
    POSITION AddTail(void* p);
    void* RemoveHead(); // the list must not be empty
    void* RemoveTail(); // the list must not be empty
    void RemoveAt(POSITION pos);
    void RemoveAll();

    POSITION GetHeadPosition() const;
    POSITION GetTailPosition() const;
    void*& GetNext(POSITION& pos); // returns the element at pos, moves pos to the next one
    void*& GetPrev(POSITION& pos);
    void*& GetAt(POSITION pos);
    POSITION Find(void* p, POSITION startAfter = nullptr) const;

  private:
    struct CNode;
    CNode* NewNode(CNode* prev, CNode* next);
    void FreeNode(CNode* node);

    CNode* m_pNodeHead = nullptr;
    CNode* m_pNodeTail = nullptr;
    CNode* m_pNodeFree = nullptr;
    INT_PTR m_nCount = 0;
    INT_PTR m_nBlockSize;
    std::vector<CNode*> m_blocks;
};

// ---------------------------------------------------------------------------------------------
class AFX_API CSyncObject {
  public:
    virtual ~CSyncObject() = default;
    virtual BOOL Lock() = 0;
    virtual BOOL Unlock() = 0;
};

// Recursive, like the Windows critical section it stands for.
class AFX_API CCriticalSection : public CSyncObject {
  public:
    BOOL Lock() override {
        m_mutex.lock();
        return TRUE;
    }
    BOOL Unlock() override {
        m_mutex.unlock();
        return TRUE;
    }

  private:
    std::recursive_mutex m_mutex;
};

// Holds a sync object for a scope; unlocks in the destructor if still locked.
class AFX_API CSingleLock {
  public:
    explicit CSingleLock(CSyncObject* object, BOOL bInitialLock = FALSE);
    ~CSingleLock();
    CSingleLock(const CSingleLock&) = delete;
    CSingleLock& operator=(const CSingleLock&) = delete;
    BOOL Lock();
    BOOL Unlock();
    BOOL IsLocked() const { return m_bAcquired; }

  private:
    CSyncObject* m_pObject;
    BOOL m_bAcquired = FALSE;
};

// ---------------------------------------------------------------------------------------------
// Module state: which library a thread is working for, so that resources (dialog templates)
// are looked up in that library first. Each shared library that links the static part
// `afx_module` has one static module state of its own, set up before any other static object
// of that library is constructed.
struct AfxResourceTable; // defined by the window part

struct AFX_API AFX_MODULE_STATE {
    explicit AFX_MODULE_STATE(const char* name) : m_lpszName(name) {}
    const char* m_lpszName;
    // Resources of this module; null when it has none.
    const AfxResourceTable* m_pResources = nullptr;
    // Next module in the process-wide resource chain.
    AFX_MODULE_STATE* m_pNextInChain = nullptr;
    bool m_bInChain = false;
};

// The module state current on this thread (the process's own state when none was set).
AFX_API AFX_MODULE_STATE* AfxGetModuleState();
// Makes state current on this thread and returns the previous one.
AFX_API AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state);
// The process's own state, which is current on a thread that set none.
AFX_API AFX_MODULE_STATE* AfxGetAppModuleState();

// Resource chain: modules whose resources are searched after the current one.
AFX_API void AfxJoinResourceChain(AFX_MODULE_STATE* state);
AFX_API void AfxLeaveResourceChain(AFX_MODULE_STATE* state);
// Calls f for the current module first, then each module of the chain, until f returns true.
AFX_API bool AfxForEachResourceModule(bool (*f)(AFX_MODULE_STATE*, void*), void* context);

// The static module state of the calling library. Defined in the static part `afx_module`,
// one hidden copy per shared library.
AFX_MODULE_STATE* AfxGetStaticModuleState();

// Makes a module state current for the lifetime of the object and restores the previous one.
class AFX_API AFX_MAINTAIN_STATE2 {
  public:
    explicit AFX_MAINTAIN_STATE2(AFX_MODULE_STATE* state) : m_pPrevious(AfxSetModuleState(state)) {}
    ~AFX_MAINTAIN_STATE2() { AfxSetModuleState(m_pPrevious); }
    AFX_MAINTAIN_STATE2(const AFX_MAINTAIN_STATE2&) = delete;
    AFX_MAINTAIN_STATE2& operator=(const AFX_MAINTAIN_STATE2&) = delete;

  private:
    AFX_MODULE_STATE* m_pPrevious;
};

#define AFX_MANAGE_STATE(p) AFX_MAINTAIN_STATE2 _ctlState(p)
