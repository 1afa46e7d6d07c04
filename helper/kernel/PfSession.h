#pragma once
// One open–use–close session on the PF control device, and the rule walk
// every operation of the kernel layer is built on.
#include "platform/pf/PfRecords.h"

#include <QString>
#include <functional>

namespace helperkernel {

// Logs at error priority; "%m" in the text stands for the current errno.
void logError(const char *message);

// Copies at most 63 bytes, ending on a whole UTF-8 character: names pass
// through a 64-byte text buffer.
void copyName(char *dst, size_t dstSize, const QString &name);

class PfSession {
public:
    // Opens the device read-write. On failure prints the tag on standard
    // output (when given) and logs the open message.
    explicit PfSession(const char *tag, const char *openMessage = "can't open /dev/pf");
    ~PfSession();
    PfSession(const PfSession &) = delete;
    PfSession &operator=(const PfSession &) = delete;

    bool ok() const { return m_fd >= 0; }
    int fd() const { return m_fd; }

private:
    int m_fd = -1;
};

enum class WalkStep { Next, Stop, DeleteAndStop, DeleteAndNext };

struct WalkMessages {
    const char *count;   // DIOCGETRULES failed
    const char *read;    // a DIOCGETRULE failed
};

// The result of a walk: 0 when it reached the end, 1 when the visitor
// stopped it, -1 on a failed request (already logged).
enum WalkEnd { WalkCompleted = 0, WalkStopped = 1, WalkFailed = -1 };

// DIOCGETRULES on the section chosen by `action`, then DIOCGETRULE per
// index; the first failing read ends the walk. A deletion goes on with the
// ticket the deletion handed back, at the index just deleted.
WalkEnd walkRules(int fd, const QString &anchor, uint8_t action, WalkMessages messages,
                  const std::function<WalkStep(const pfioc_rule &)> &visit);

// DIOCBEGINADDRS for a pool ticket, then DIOCINSERTRULE. Answers 0, or -1
// after logging `insertMessage` when the insertion fails (no message when
// the pool ticket cannot be had).
int insertRule(int fd, const QString &anchor, const pf_rule &rule, const QString &anchorCall,
               const char *insertMessage);

} // namespace helperkernel
