#pragma once
// Rulesets loaded with pfctl as an apply does, and a way to see whether the
// kernel's dummynet rules changed at all.
#include "platform/pf/tests/PfTestSupport.h"
#include "helper/kernel/GQRPFUtility.h"
#include "helper/core/HelperProcess.h"
#include "helper/services/GLNPFFuncions.h"
#include "helper/services/KernelObjects.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/SystemLog.h"
#include "platform/foundation/TestHelpers.h"

#include <optional>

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

// pf-kernel in this process with the bandwidth product's tables left empty
// and the anchor named as a fresh helper names it; the lines the helper
// logs are kept.
class PortRulesFixture : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        capture.emplace();
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
    }
    void TearDown() override
    {
        gln().forgetAllPorts();
        gln().setLanRulesEnabled(false);
        updatePathsQueue().sync([] {});
        DummynetAnchorState::shared().setAnchorName(QStringLiteral("tarvo.bw"));
        capture.reset();
        PfKernelFixture::TearDown();
    }
    static GLNPFFuncions &gln() { return sharedGLNPFFuncions(); }
    // Waits for what was queued on updatePathsQueue, twice: a pass queues
    // jobs of its own.
    static void drain()
    {
        updatePathsQueue().sync([] {});
        updatePathsQueue().sync([] {});
    }
    static bool pfRunning() { return pfUtility().pfisActive() == 0; }
    static QStringList rules() { return pfctlDummynetRules(qPrintable(DummynetAnchorState::shared().anchorName())); }
    QStringList logged() const { return capture->logs(); }

    std::optional<testhelpers::PrintCapture> capture;
};
