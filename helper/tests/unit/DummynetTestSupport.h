#pragma once
// Rulesets loaded with pfctl as an apply does, and a way to see whether the
// kernel's dummynet rules changed at all.
#include "PfTestSupport.h"

// The main ruleset from this text.
inline void loadMainRuleset(const TestRoot &root, const QByteArray &rules)
{
    root.writeFile(QStringLiteral("/etc/test/main.conf"), rules);
    ASSERT_EQ(runPfctl({QStringLiteral("-f"), QStringLiteral("/etc/test/main.conf")}).rc, 0);
}

// The helper's dummynet anchor reloaded from a file, as an apply reloads it.
inline void reloadDummynetAnchor(const TestRoot &root, const QByteArray &rules)
{
    root.writeFile(QStringLiteral("/etc/test/bw.conf"), rules);
    ASSERT_EQ(runPfctl({QStringLiteral("-a"), QStringLiteral("tarvo.bw"), QStringLiteral("-f"),
                        QStringLiteral("/etc/test/bw.conf")})
                  .rc,
              0);
}

// Moves with every change of an anchor's dummynet rules.
inline uint32_t dummynetTicket(const char *anchor)
{
    const int fd = pfdev_open(O_RDWR);
    pfioc_rule pr = ruleRequest(anchor, PF_DUMMYNET);
    pfdev_ioctl(fd, DIOCGETRULES, &pr);
    pfdev_close(fd);
    return pr.ticket;
}
