/*
 * Tracks the current module state per thread and a process-wide linked chain of further modules to
 * search for resources. The current state needs no lock because it is thread-local; the chain,
 * including the link fields inside the states, is changed and walked under one mutex.
 */
#include <mutex>

#include "afx.h"

namespace {

AFX_MODULE_STATE g_appModuleState("process");
// Null stands for the process's own state.
thread_local AFX_MODULE_STATE* t_pCurrent = nullptr;

std::mutex g_chainMutex;
AFX_MODULE_STATE* g_pChainHead = nullptr;

} // namespace

AFX_MODULE_STATE* AfxGetAppModuleState() { return &g_appModuleState; }

AFX_MODULE_STATE* AfxGetModuleState() { return t_pCurrent ? t_pCurrent : &g_appModuleState; }

AFX_MODULE_STATE* AfxSetModuleState(AFX_MODULE_STATE* state) {
    AFX_MODULE_STATE* previous = AfxGetModuleState();
    t_pCurrent = state;
    return previous;
}

void AfxJoinResourceChain(AFX_MODULE_STATE* state) {
    if (!state)
        return;
    std::lock_guard lock(g_chainMutex);
    if (state->m_bInChain)
        return;
    state->m_pNextInChain = g_pChainHead;
    g_pChainHead = state;
    state->m_bInChain = true;
}

void AfxLeaveResourceChain(AFX_MODULE_STATE* state) {
    if (!state)
        return;
    std::lock_guard lock(g_chainMutex);
    // p points at the link that leads to each state, so removing the head needs no special case.
    for (AFX_MODULE_STATE** p = &g_pChainHead; *p; p = &(*p)->m_pNextInChain) {
        if (*p == state) {
            *p = state->m_pNextInChain;
            break;
        }
    }
    state->m_pNextInChain = nullptr;
    state->m_bInChain = false;
}

bool AfxForEachResourceModule(bool (*f)(AFX_MODULE_STATE*, void*), void* context) {
    AFX_MODULE_STATE* current = AfxGetModuleState();
    if (f(current, context))
        return true;
    // Held while f runs on chain modules; f must not join or leave the chain, since this mutex is
    // not recursive.
    std::lock_guard lock(g_chainMutex);
    for (AFX_MODULE_STATE* s = g_pChainHead; s; s = s->m_pNextInChain)
        if (s != current && f(s, context))
            return true;
    return false;
}
