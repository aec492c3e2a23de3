/*
 * Keeps a doubly linked list of untyped pointers in nodes drawn from a free list, and implements
 * the scoped lock. Adding takes a node through NewNode, which allocates a block when the free list
 * is empty; removing unlinks the node first and then passes it to FreeNode. When the last element
 * goes, all blocks go with it, so a position is dead once its element is removed. The list does no
 * locking and does not free what its pointers refer to.
 */
#include <atomic>
#include <cassert>
#include <new>

#include "afx.h"
#include "afx_testing.h"

namespace {

// Block allocations left up to and including the failing one; 0 means none fails.
std::atomic<unsigned> g_failBlock{0};

// True for the one block allocation the seam makes fail.
bool BlockSeamFires() {
    unsigned n = g_failBlock.load();
    while (n != 0) {
        // A failed exchange reloads n, so concurrent callers each use up their own count. With 3
        // stored, successive calls see 3, 2 and 1, and the third returns true.
        if (g_failBlock.compare_exchange_weak(n, n - 1))
            return n == 1;
    }
    return false;
}

} // namespace

void AfxTestFailListBlock(unsigned n) {
    g_failBlock.store(n);
}

struct CPtrList::CNode {
    CNode* pNext;
    CNode* pPrev;
    void* data;
};

CPtrList::CPtrList(INT_PTR nBlockSize) : m_nBlockSize(nBlockSize > 0 ? nBlockSize : 10) {}

CPtrList::~CPtrList() { RemoveAll(); }

CPtrList::CNode* CPtrList::NewNode(CNode* prev, CNode* next) {
    if (!m_pNodeFree) {
        // One block of nodes at a time, chained into the free list. The block list grows
        // first, so that a failure of either allocation leaves the list as it was.
        if (BlockSeamFires())
            throw std::bad_alloc();
        // With the capacity reserved, push_back cannot throw and lose the new block.
        m_blocks.reserve(m_blocks.size() + 1);
        CNode* block = new CNode[static_cast<size_t>(m_nBlockSize)];
        m_blocks.push_back(block);
        // Chained from last to first, so that the nodes are handed out in address order.
        for (INT_PTR i = m_nBlockSize - 1; i >= 0; --i) {
            block[i].pNext = m_pNodeFree;
            m_pNodeFree = &block[i];
        }
    }
    CNode* node = m_pNodeFree;
    m_pNodeFree = m_pNodeFree->pNext;
    node->pPrev = prev;
    node->pNext = next;
    node->data = nullptr;
    ++m_nCount;
    return node;
}

void CPtrList::FreeNode(CNode* node) {
    node->pNext = m_pNodeFree;
    m_pNodeFree = node;
    --m_nCount;
    // This deletes the block that holds node itself, so callers read its data beforehand.
    if (m_nCount == 0)
        RemoveAll();
}

void CPtrList::RemoveAll() {
    for (CNode* block : m_blocks)
        delete[] block;
    m_blocks.clear();
    m_pNodeHead = m_pNodeTail = m_pNodeFree = nullptr;
    m_nCount = 0;
}

void*& CPtrList::GetHead() {
    assert(m_pNodeHead);
    return m_pNodeHead->data;
}

void*& CPtrList::GetTail() {
    assert(m_pNodeTail);
    return m_pNodeTail->data;
}

POSITION CPtrList::AddHead(void* p) {
    // Comes before any link changes: if it throws, the list is intact.
    CNode* node = NewNode(nullptr, m_pNodeHead);
    node->data = p;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = node;
    else
        m_pNodeTail = node;
    m_pNodeHead = node;
    return reinterpret_cast<POSITION>(node);
}

POSITION CPtrList::AddTail(void* p) {
    CNode* node = NewNode(m_pNodeTail, nullptr);
    node->data = p;
    if (m_pNodeTail)
        m_pNodeTail->pNext = node;
    else
        m_pNodeHead = node;
    m_pNodeTail = node;
    return reinterpret_cast<POSITION>(node);
}

void* CPtrList::RemoveHead() {
    assert(m_pNodeHead);
    CNode* old = m_pNodeHead;
    void* data = old->data;
    m_pNodeHead = old->pNext;
    if (m_pNodeHead)
        m_pNodeHead->pPrev = nullptr;
    else
        m_pNodeTail = nullptr;
    FreeNode(old);
    return data;
}

void* CPtrList::RemoveTail() {
    assert(m_pNodeTail);
    CNode* old = m_pNodeTail;
    void* data = old->data;
    m_pNodeTail = old->pPrev;
    if (m_pNodeTail)
        m_pNodeTail->pNext = nullptr;
    else
        m_pNodeHead = nullptr;
    FreeNode(old);
    return data;
}

// A null position is ignored. A node that is not the head has a predecessor and one that is not
// the tail has a successor, so the else branches need no null checks.
void CPtrList::RemoveAt(POSITION pos) {
    CNode* node = reinterpret_cast<CNode*>(pos);
    if (!node)
        return;
    if (node == m_pNodeHead)
        m_pNodeHead = node->pNext;
    else
        node->pPrev->pNext = node->pNext;
    if (node == m_pNodeTail)
        m_pNodeTail = node->pPrev;
    else
        node->pNext->pPrev = node->pPrev;
    FreeNode(node);
}

POSITION CPtrList::GetHeadPosition() const { return reinterpret_cast<POSITION>(m_pNodeHead); }
POSITION CPtrList::GetTailPosition() const { return reinterpret_cast<POSITION>(m_pNodeTail); }

// pos must not be null. It has already moved on when the call returns, so the caller may remove
// the element just visited and continue.
void*& CPtrList::GetNext(POSITION& pos) {
    CNode* node = reinterpret_cast<CNode*>(pos);
    pos = reinterpret_cast<POSITION>(node->pNext);
    return node->data;
}

void*& CPtrList::GetPrev(POSITION& pos) {
    CNode* node = reinterpret_cast<CNode*>(pos);
    pos = reinterpret_cast<POSITION>(node->pPrev);
    return node->data;
}

void*& CPtrList::GetAt(POSITION pos) { return reinterpret_cast<CNode*>(pos)->data; }

// The search begins behind startAfter, so passing the last match back finds the next duplicate.
POSITION CPtrList::Find(void* p, POSITION startAfter) const {
    CNode* node = startAfter ? reinterpret_cast<CNode*>(startAfter)->pNext : m_pNodeHead;
    for (; node; node = node->pNext)
        if (node->data == p)
            return reinterpret_cast<POSITION>(node);
    return nullptr;
}

CSingleLock::CSingleLock(CSyncObject* object, BOOL bInitialLock) : m_pObject(object) {
    if (bInitialLock)
        Lock();
}

CSingleLock::~CSingleLock() { Unlock(); }

BOOL CSingleLock::Lock() {
    // A repeated Lock does not lock the object again, so one Unlock balances it.
    if (!m_pObject || m_bAcquired)
        return m_bAcquired;
    m_bAcquired = m_pObject->Lock();
    return m_bAcquired;
}

// Also returns TRUE when nothing was held, so the destructor may follow an explicit Unlock.
BOOL CSingleLock::Unlock() {
    if (m_pObject && m_bAcquired)
        m_bAcquired = !m_pObject->Unlock();
    return !m_bAcquired;
}
