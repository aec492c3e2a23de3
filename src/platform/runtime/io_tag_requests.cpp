// CIOInterfaceBase: the special tags, the counters among them.
#include "io_interface_base.h"

#include <iterator>

#include "tessel.h"

HRESULT CIOInterfaceBase::ReadSpecialTag(uint16_t n3, uint16_t n4, const IORequest* /*request*/,
                                         HVALUE value) {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        BeginCall();
        const bool known = (n3 == 0 && n4 == 2) || (n3 == 2 && n4 <= 6) || (n3 == 3 && n4 == 0) ||
                           (n3 == 4 && n4 <= std::size(kIOStatusFields)) || (n3 == 5 && n4 == 0);
        if (!known)
            return E_NOTIMPL;
        if ((n3 == 4 || n3 == 5) && !CanReceive())
            return E_NOTIMPL;
        if (hvGetType(value) == HV_TYPE_INVALID)
            return E_INVALIDARG;
        if (n3 == 0 || (n3 == 2 && n4 == 0)) {
            hvSetInt(value, StateLocked());
        } else if (n3 == 2) {
            const Counters& c = m_counters;
            switch (n4) {
            case 1:
                hvSetDouble(value, static_cast<double>(c.bytesSent));
                break;
            case 2:
                hvSetDouble(value, static_cast<double>(c.sendsOk));
                break;
            case 3:
                hvSetDouble(value, static_cast<double>(c.sendsFailed));
                break;
            case 4:
                hvSetDouble(value, static_cast<double>(c.connects));
                break;
            case 5:
                hvSetDouble(value, static_cast<double>(c.losses));
                break;
            default:
                hvSetInt(value, c.lastErrno);
                break;
            }
        } else if (n3 == 3) {
            hvSetString(value, Describe().c_str());
        } else if (n3 == 5) {
            hvSetInt(value, m_confirmedByQuery ? 1 : 0);
        } else {
            return ReadStatusTag(n4, value);
        }
        return S_OK;
    });
}

HRESULT CIOInterfaceBase::WriteSpecialTag(uint16_t n3, uint16_t n4, const IORequest* /*request*/,
                                          HVALUE value) {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        if (n3 == 5 && n4 == 0) {
            // Without a status answer nothing would confirm the sends.
            if (!CanReceive())
                return E_NOTIMPL;
            double confirmed = -1;
            if (!hvGetDouble(value, &confirmed) || (confirmed != 0 && confirmed != 1))
                return E_INVALIDARG;
            if (m_confirmedByQuery != (confirmed == 1))
                Note(confirmed == 1 ? "the host confirms its sends by status queries: a send "
                                      "goes out without looking at the link first, a query "
                                      "looks and pushes out what the sends left"
                                    : "each send looks for a closed link first and goes out "
                                      "at once");
            m_confirmedByQuery = confirmed == 1;
            return S_OK;
        }
        if (n3 != 2 || n4 != 0)
            return E_NOTIMPL;
        m_counters = Counters{};
        Note("counters reset");
        return S_OK;
    });
}
