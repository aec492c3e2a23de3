#include "iodriver.h"
#include "tessel.h"

namespace {

// True when the request covers exactly one whole value, with no part of a block left out.
bool IsSingleValue(const IORequest* r, uint16_t operation) {
    return r->operation == operation && r->size == 1 && r->count == 1 && r->offset == 0;
}

} // namespace

HRESULT CIODriver::DispatchIO(const IORequest* request, HVALUE value) {
    if (request->N1 != IO_N1_SPECIAL) {
        switch (request->operation) {
        case IO_OP_READ:
            return IOReadValue(request, value);
        case IO_OP_WRITE:
            return IOWriteValue(request, value);
        case IO_OP_READ_BLOCK:
            return IOReadBlock(request, value);
        case IO_OP_WRITE_BLOCK:
            return IOWriteBlock(request, value);
        case IO_OP_READ25:
            return IORead25(request, value);
        case IO_OP_WRITE26:
            return IOWrite26(request, value);
        case IO_OP_WRITE38:
            return IOWrite38(request, value);
        case IO_OP_WRITE58:
            return IOWrite58(request, value);
        default:
            return E_NOTIMPL;
        }
    }

    if (request->N2 != 0)
        return E_NOTIMPL;
    if (request->N3 == 0)
        return DriverCommand(request->N4, request, value);
    if (request->N3 >= 2 && request->N3 <= 5) {
        if (!m_pInterface)
            return E_NOTIMPL;
        const auto n3 = static_cast<uint16_t>(request->N3);
        switch (request->operation) {
        case IO_OP_READ:
        case IO_OP_READ_BLOCK:
        case IO_OP_READ25: {
            const HRESULT hr = m_pInterface->ReadSpecialTag(n3, request->N4, request, value);
            if (n3 == 4)
                OnStatusAnswer(hr);
            if (n3 == 4 && hr >= 0)
                OnStatusAnswered(request, value);
            return hr;
        }
        case IO_OP_WRITE:
        case IO_OP_WRITE_BLOCK:
        case IO_OP_WRITE26:
            return m_pInterface->WriteSpecialTag(n3, request->N4, request, value);
        default:
            return E_FAIL;
        }
    }
    return E_NOTIMPL;
}

// Command 1 fills the value argument, while commands 2 to 4 work on request->hValue. Each checks
// the request's shape before touching anything.
HRESULT CIODriver::DriverCommand(uint16_t command, const IORequest* request, HVALUE value) {
    switch (command) {
    case 1: { // read and empty the message queue
        if (request->operation != IO_OP_READ_BLOCK || request->size != 4 || request->count != 4 ||
            request->offset != 0)
            return E_FAIL;
        // A value that cannot take the messages (stale, or out of memory) fails the read and
        // leaves the queue as it was: a message leaves the queue only once the host has it.
        if (!hvDim(value, 12, 0))
            return E_FAIL;
        // Held from the first copy to the last removal, so that a message queued under this lock
        // in between cannot be released without having been handed over.
        CSingleLock lock(&m_csMessages, TRUE);
        for (POSITION pos = m_listMessages.GetHeadPosition(); pos;)
            hvAppend(value,
                     static_cast<HVALUE>(reinterpret_cast<uintptr_t>(m_listMessages.GetNext(pos))));
        // Detects appends that failed: with 3 messages queued and only 2 in the array, the read
        // fails and all 3 stay queued.
        if (hvGetCount(value) != m_listMessages.GetSize())
            return E_FAIL;
        while (!m_listMessages.IsEmpty())
            hvRelease(
                static_cast<HVALUE>(reinterpret_cast<uintptr_t>(m_listMessages.RemoveHead())));
        return S_OK;
    }
    case 2: { // interface query
        if (!IsSingleValue(request, IO_OP_READ))
            return E_FAIL;
        // Set first, so that the host reads 0 when off-line. The interface's own result is not
        // looked at; the command succeeds either way.
        hvSetInt(request->hValue, 0);
        if (m_pInterface)
            m_pInterface->ReadSpecialTag(0, 2, request, request->hValue);
        return S_OK;
    }
    case 3: { // write settings while off-line
        CString error;
        HRESULT result;
        if (request->operation != IO_OP_WRITE && request->operation != IO_OP_WRITE_BLOCK) {
            error = "Unsupported tag operation";
            result = E_FAIL;
        } else if (request->count != request->size || request->offset != 0) {
            // Only whole blocms are accepted: count 2 of size 4, or any offset other than 0, is
            // refused.
            error = "Block element write not supported";
            result = E_FAIL;
        } else if (m_pInterface) {
            error = "Cannot set configuration parameters while the driver is ONLINE";
            result = E_FAIL;
        } else {
            CStringArray changed;
            // The loop below runs whatever PutBulk returns, so names it lists in changed are
            // announced even when the write as a whole fails.
            BOOL stored = m_config.PutBulk(request->hValue, error, changed);
            bool logChanged = false;
            for (INT_PTR i = 0; i < changed.GetSize(); ++i) {
                const CString& name = changed[i];
                if (name.CompareNoCase("IO.Log.Enable") == 0 ||
                    name.CompareNoCase("IO.Log.Filename") == 0)
                    logChanged = true;
                OnSettingChanged(&name);
            }
            // Applied once after the loop, so changing both the log switch and the file name in
            // one write causes a single update.
            if (logChanged)
                ApplyLogSettings();
            result = stored ? S_OK : E_FAIL;
        }
        // Written on success as well, so the host's message value does not keep a text from an
        // earlier request.
        if (request->version >= 2 && request->hMessage)
            hvSetString(request->hMessage, error);
        return result;
    }
    case 4: { // on-line state
        if (IsSingleValue(request, IO_OP_READ)) {
            hvSetInt(request->hValue, m_pInterface ? 1 : 0);
            return S_OK;
        }
        if (IsSingleValue(request, IO_OP_WRITE)) {
            int32_t online = 0;
            if (!hvGetInt(request->hValue, &online))
                return E_FAIL;
            // Any nonzero number means on-line. Asking for the state already in force succeeds
            // without a restart or a second stop.
            if (online) {
                if (m_pInterface)
                    return S_OK;
                StartIO(TRUE);
                // Success is judged by whether an interface exists afterwards, not by StartIO's
                // return value.
                return m_pInterface ? S_OK : E_FAIL;
            }
            if (m_pInterface)
                StopIO();
            return S_OK;
        }
        return E_FAIL;
    }
    default:
        return E_NOTIMPL;
    }
}
