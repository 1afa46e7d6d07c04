/*
 * Wraps requests to the PF control device: a session owns the descriptor and closes it on
 * destruction, while the rule walk and the insertion borrow it. Both build zeroed records and fill
 * in their names through copyName. Logged failures go through logError, which must directly follow
 * the failed request because it reads errno.
 */
#include "PfSession.h"

#include "platform/pf/PfDevice.h"
#include "platform/foundation/SystemLog.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>

namespace helperkernel {

void logError(const char *message)
{
    // Taken first, since the string and log calls below may change errno, and put back at the end
    // for the caller.
    const int savedErrno = errno;
    QString text = QString::fromUtf8(message);
    text.replace(QLatin1String("%m"), QString::fromUtf8(std::strerror(savedErrno)));
    systemLog(LOG_ERR, text);
    errno = savedErrno;
}

void copyName(char *dst, size_t dstSize, const QString &name)
{
    std::memset(dst, 0, dstSize);
    const QByteArray utf8 = name.toUtf8();
    // Stopping at dstSize - 1 keeps the last zero of the memset as terminator; dstSize must not be
    // 0.
    size_t n = std::min({size_t(utf8.size()), size_t(63), dstSize - 1});
    // Never inside a character: the kernel keeps names as text, and a cut
    // character would read back as another name than the one written.
    while (n > 0 && n < size_t(utf8.size()) && (uchar(utf8[qsizetype(n)]) & 0xC0) == 0x80)
        --n;
    std::memcpy(dst, utf8.constData(), n);
}

PfSession::PfSession(const char *tag, const char *openMessage)
{
    m_fd = pfdev_open(O_RDWR);
    if (m_fd < 0) {
        if (tag)
            printLine(QString::fromUtf8(tag));
        logError(openMessage);
    }
}

PfSession::~PfSession()
{
    if (m_fd >= 0)
        pfdev_close(m_fd);
}

WalkEnd walkRules(int fd, const QString &anchor, uint8_t action, WalkMessages messages,
                  const std::function<WalkStep(const pfioc_rule &)> &visit)
{
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    copyName(pr.anchor, sizeof pr.anchor, anchor);
    pr.rule.action = action;
    if (pfdev_ioctl(fd, DIOCGETRULES, &pr) != 0) {
        logError(messages.count);
        return WalkFailed;
    }
    uint32_t count = pr.nr;
    // The index moves only on Next. After a deletion the following rule slides into index i, so
    // the count shrinks instead: with 3 rules and index 1 deleted, index 1 is read again and the
    // walk ends at 2.
    for (uint32_t i = 0; i < count;) {
        pr.nr = i;
        // Only the rule is wiped: anchor and ticket must survive from one request to the next, and
        // the action has to be set again.
        std::memset(&pr.rule, 0, sizeof pr.rule);
        pr.rule.action = action;
        if (pfdev_ioctl(fd, DIOCGETRULE, &pr) != 0) {
            logError(messages.read);
            return WalkFailed;
        }
        const WalkStep step = visit(pr);
        if (step == WalkStep::Stop)
            return WalkStopped;
        if (step == WalkStep::Next) {
            ++i;
            continue;
        }
        // The record still holds the rule just read, which names it.
        if (pfdev_ioctl(fd, DIOCDELETERULE, &pr) != 0) {
            logError("DIOCDELETERULE: %m");
            return WalkFailed;
        }
        if (step == WalkStep::DeleteAndStop)
            return WalkStopped;
        --count;
    }
    return WalkCompleted;
}

int insertRule(int fd, const QString &anchor, const pf_rule &rule, const QString &anchorCall,
               const char *insertMessage)
{
    pfioc_pooladdr pp;
    std::memset(&pp, 0, sizeof pp);
    copyName(pp.anchor, sizeof pp.anchor, anchor);
    if (pfdev_ioctl(fd, DIOCBEGINADDRS, &pp) != 0)
        return -1;
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    copyName(pr.anchor, sizeof pr.anchor, anchor);
    pr.ticket = 0;
    pr.pool_ticket = pp.ticket;
    pr.action = rule.action;
    pr.rule = rule;
    copyName(pr.anchor_call, sizeof pr.anchor_call, anchorCall);
    if (pfdev_ioctl(fd, DIOCINSERTRULE, &pr) != 0) {
        logError(insertMessage);
        return -1;
    }
    return 0;
}

} // namespace helperkernel
