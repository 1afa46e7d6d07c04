#pragma once
// A private root with pf-kernel's loop running on a thread of the test, so
// the device, pfctl and dnctl code run against it in-process.
#include "platform/pf/PfDevice.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"
#include "platform/pf/PfWire.h"
#include "platform/foundation/TestRoot.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <memory>
#include <thread>

class PfKernelFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = std::make_unique<TestRoot>();
        root->makeDir(QStringLiteral("/dev"));
        kernel = std::make_unique<PfKernel>();
        server = std::make_unique<PfKernelServer>(*kernel);
        QString error;
        ASSERT_TRUE(server->listen(pfDevicePath(), pflogSocketPath(), &error)) << error.toStdString();
        thread = std::thread([this] { server->run(); });
    }

    void TearDown() override
    {
        if (server) {
            server->stop();
            if (thread.joinable())
                thread.join();
        }
        server.reset();
        kernel.reset();
        root.reset();
    }

    // Runs f with the kernel's loop stopped, so the test may look at the
    // kernel object directly.
    template <typename F>
    void paused(F f)
    {
        server->stop();
        thread.join();
        f();
        thread = std::thread([this] { server->run(); });
    }

    // PF on, with one rule passing everything and keeping state.
    void passAllKeepingState()
    {
        const int fd = pfdev_open(O_RDWR);
        ASSERT_GE(fd, 0);
        PfLoadRequest load;
        PfRulesetLoad main;
        PfRule pass;
        pass.kind = PfRule::Pass;
        pass.flagsAny = true;
        main.rules.push_back(pass);
        load.rulesets.push_back(main);
        ASSERT_TRUE(pfdevRequest(fd, PFPRIV_LOAD, pfEncode(load), nullptr));
        pfdev_ioctl(fd, DIOCSTART, nullptr);
        pfdev_close(fd);
    }

    // One packet straight into the kernel; TCP ones open a connection.
    void injectPacket(const char *src, uint16_t sport, const char *dst, uint16_t dport, uint8_t proto = 6,
                      uint8_t direction = PF_OUT, const char *ifname = "en0")
    {
        PfPacket p;
        p.ifname = QString::fromLatin1(ifname);
        p.direction = direction;
        p.proto = proto;
        p.tcpFlags = proto == 6 ? TH_SYN : 0;
        parsePfIp(QString::fromLatin1(src), &p.src);
        parsePfIp(QString::fromLatin1(dst), &p.dst);
        p.af = p.src.af;
        p.sport = sport;
        p.dport = dport;
        paused([&] { kernel->inject(p); });
    }

    std::unique_ptr<TestRoot> root;
    std::unique_ptr<PfKernel> kernel;
    std::unique_ptr<PfKernelServer> server;
    std::thread thread;
};

#include "platform/pf/PfctlTool.h"

#include <QDir>
#include <QFile>

struct ToolRun {
    int rc = 0;
    QString out, err;
};

inline ToolRun runPfctl(const QStringList &args)
{
    ToolOutput io;
    ToolRun r;
    r.rc = pfctlMain(args, &io);
    r.out = QString::fromUtf8(io.out);
    r.err = QString::fromUtf8(io.err);
    return r;
}

// The dummynet rules of an anchor as pfctl lists them, without their numbers.
inline QStringList pfctlDummynetRules(const char *anchor)
{
    const ToolRun run = runPfctl({QStringLiteral("-vvsd"), QStringLiteral("-a"), QString::fromLatin1(anchor)});
    QStringList rules;
    for (const QString &line : run.out.split(QLatin1Char('\n')))
        if (line.startsWith(QLatin1Char('@')))
            rules << line.mid(line.indexOf(QLatin1Char(' ')) + 1);
    return rules;
}

// Copies the sample ruleset files into the root's /etc/tarvo.
inline void installSampleRuleset(const TestRoot &root)
{
    const QDir data(QStringLiteral(TARVO_TEST_DATA "/etc-tarvo"));
    for (const QString &name : data.entryList(QDir::Files)) {
        QFile f(data.filePath(name));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        root.writeFile(QStringLiteral("/etc/tarvo/") + name, f.readAll());
    }
}

#include <cstring>

inline pfioc_rule ruleRequest(const char *anchor, uint8_t action)
{
    pfioc_rule pr;
    std::memset(&pr, 0, sizeof pr);
    std::strncpy(pr.anchor, anchor, sizeof pr.anchor - 1);
    pr.rule.action = action;
    return pr;
}

// Inserts a rule straight into the kernel as process `pid` would; the
// kernel's loop must be paused.
inline void pfInsertRuleAs(PfKernel &kernel, int32_t pid, const char *anchor, const pf_rule &rule,
                           const char *call = "")
{
    PfKernel::Peer peer{pid, 0};
    int error = 0;
    pfioc_pooladdr pp;
    std::memset(&pp, 0, sizeof pp);
    std::strncpy(pp.anchor, anchor, sizeof pp.anchor - 1);
    QByteArray rec(reinterpret_cast<const char *>(&pp), sizeof pp);
    ASSERT_EQ(kernel.request(peer, DIOCBEGINADDRS, rec, nullptr, &error), 0);
    std::memcpy(&pp, rec.constData(), sizeof pp);
    pfioc_rule pr = ruleRequest(anchor, rule.action);
    pr.rule = rule;
    pr.pool_ticket = pp.ticket;
    std::strncpy(pr.anchor_call, call, sizeof pr.anchor_call - 1);
    QByteArray r(reinterpret_cast<const char *>(&pr), sizeof pr);
    ASSERT_EQ(kernel.request(peer, DIOCINSERTRULE, r, nullptr, &error), 0) << error;
}

// Inserts a rule the way the helper does: DIOCBEGINADDRS, then the insert.
inline int insert(int fd, const char *anchor, const pf_rule &rule, const char *call = "")
{
    pfioc_pooladdr pp;
    std::memset(&pp, 0, sizeof pp);
    std::strncpy(pp.anchor, anchor, sizeof pp.anchor - 1);
    if (pfdev_ioctl(fd, DIOCBEGINADDRS, &pp) != 0)
        return -1;
    pfioc_rule pr = ruleRequest(anchor, rule.action);
    pr.rule = rule;
    pr.pool_ticket = pp.ticket;
    std::strncpy(pr.anchor_call, call, sizeof pr.anchor_call - 1);
    return pfdev_ioctl(fd, DIOCINSERTRULE, &pr);
}
