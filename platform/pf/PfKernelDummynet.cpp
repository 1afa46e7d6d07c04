// Dummynet: the pipes and queues of dnctl.
#include "PfKernel.h"
#include "PfKernelSupport.h"

#include "PfLog.h"
#include "platform/foundation/ProcessInfo.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <tuple>

using namespace pfkernel;

// Three kinds of request share the two maps: a flush empties them, a show encodes them into the
// record, and any other code is read as a configuration to merge in.
int PfKernel::dummynet(uint32_t code, QByteArray &record, int *error)
{
    if (code == PFPRIV_DNFLUSH) {
        m_pipes.clear();
        m_queues.clear();
        record.clear();
        return 0;
    }
    if (code == PFPRIV_DNSHOW) {
        std::vector<DnPipe> pipes;
        std::vector<DnQueue> queues;
        for (auto &[n, p] : m_pipes)
            pipes.push_back(p);
        for (auto &[n, q] : m_queues)
            queues.push_back(q);
        record = pfEncode(pipes, queues);
        return 0;
    }
    std::vector<DnPipe> pipes;
    std::vector<DnQueue> queues;
    if (!pfDecode(record, pipes, queues))
        return (*error = EINVAL), -1;
    // Both lists are checked before either map changes, so one bad entry leaves the old
    // configuration whole. A queue weight of 100 passes, 101 gives EINVAL.
    for (const DnPipe &p : pipes)
        if (p.nr == 0 || p.nr > 65535)
            return (*error = EINVAL), -1;
    for (const DnQueue &q : queues)
        if (q.nr == 0 || q.nr > 65535 || q.pipe == 0 || q.weight == 0 || q.weight > 100)
            return (*error = EINVAL), -1;
    // An entry with a known number replaces the old one; pipes and queues not in the request stay.
    for (const DnPipe &p : pipes)
        m_pipes[p.nr] = p;
    for (const DnQueue &q : queues)
        m_queues[q.nr] = q;
    record.clear();
    return 0;
}
