#include "stored_session.h"

#include <vector>

bool CStoredFormatSession::Prepare(IStoredFormatLink& link, const StoredFormatPlan& plan,
                                   std::string& cause) {
    const uint64_t connections = link.Connections(true);
    if (!m_connected || connections != m_connections) {
        // A new connection may lead to a printer that was restarted, or to another printer.
        m_connected = true;
        m_connections = connections;
        m_present.clear();
        m_suspect = false;
    }
    const std::string device = plan.file.substr(0, 2);
    if (m_answers && !m_present.empty() && (m_suspect || m_now() - m_lastSend >= kQuietMs)) {
        if (!LookUp(link, device, cause))
            return false;
    }
    if (m_present.count(plan.file) == 0 && !Download(link, plan, device, cause))
        return false;
    // A download or a query that connected again reached the printer the recall will reach.
    m_connections = link.Connections(false);
    return true;
}

bool CStoredFormatSession::Download(IStoredFormatLink& link, const StoredFormatPlan& plan,
                                    const std::string& device, std::string& cause) {
    m_overhead += plan.download.size();
    if (FAILED(link.Send(plan.download))) {
        m_suspect = true;
        cause = "the download of " + plan.file + " (" + std::to_string(plan.download.size()) +
                " bytes) failed";
        return false;
    }
    m_lastSend = m_now();
    if (m_answers) {
        // The answer comes after the printer has read the download: it proves the format there.
        if (!LookUp(link, device, cause))
            return false;
        if (m_answers && m_present.count(plan.file) == 0) {
            m_suspect = true;
            cause = "the printer did not store " + plan.file + " (" +
                    std::to_string(plan.download.size()) + " bytes; " +
                    (m_free.empty() ? std::string("its free memory unknown") : m_free) + ")";
            return false;
        }
    }
    m_present.insert(plan.file);
    return true;
}

void CStoredFormatSession::Sent(bool ok) {
    m_lastSend = m_now();
    if (!ok)
        m_suspect = true;
}

bool CStoredFormatSession::Recalled(IStoredFormatLink& link, bool ok) {
    Sent(ok);
    return link.Connections(false) == m_connections;
}

bool CStoredFormatSession::LookUp(IStoredFormatLink& link, const std::string& device,
                                  std::string& cause) {
    const std::string query = StoredDirectoryQuery(device);
    std::string reply;
    m_overhead += query.size();
    const HRESULT hr = link.Ask(query, reply);
    if (hr == E_NOTIMPL) {
        // A link that cannot answer (a file): the downloads once per connection are all there
        // is to go by.
        m_answers = false;
        return true;
    }
    m_lastSend = m_now();
    std::vector<std::string> files;
    if (FAILED(hr) || !ParseStoredDirectory(reply, device, files)) {
        m_suspect = true;
        cause = FAILED(hr) ? "the printer did not answer the directory query " + query
                           : "the printer's answer to " + query + " was not a whole directory";
        return false;
    }
    m_present.clear();
    m_present.insert(files.begin(), files.end());
    m_suspect = false;
    m_free.clear();
    if (const size_t at = reply.find("bytes free"); at != std::string::npos) {
        size_t start = reply.rfind('-', at);
        start = start == std::string::npos || at - start > 16 ? at : start + 1;
        m_free = reply.substr(start, at - start) + "bytes free on " + device;
    }
    return true;
}
