#pragma once
// A private root with an in-process pf-kernel loaded by pfctl with a small
// ruleset (NAT, dummynet, anchors two deep, labelled rules, tables), packets
// injected as pf-inject sends them, and a helper that answers the runtime
// views' requests by running pfctl with the helper's arguments. Every text the
// views parse is then what pfctl prints.
#include "configurator/engine/tests/TablesHelper.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "platform/foundation/TestRoot.h"
#include "platform/pf/PfKernel.h"
#include "platform/pf/PfKernelServer.h"
#include "platform/pf/PfLog.h"
#include "platform/pf/PfctlTool.h"
#include "platform/pf/tests/PfInjectSupport.h"

#include <QStringList>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace enginetest {

inline const char *const kRuntimeMainRuleset =
    "table <trusted> { 10.1.0.1 10.1.0.2 10.1.0.3 } persist\n"
    "table <nobody> persist\n"
    "nat on en0 from 192.168.2.0/24 to any -> (en0)\n"
    "nat-anchor \"tarvo.nat\" all\n"
    "no dummynet quick on lo0 all\n"
    "dummynet in proto tcp from any to any port 8000 pipe 1\n"
    "anchor \"tarvo.inbound\" all\n"
    "load anchor \"tarvo.inbound\" from \"/etc/tarvo/inbound.conf\"\n"
    "anchor \"com.apple/*\" all\n"
    "pass in quick on lo0 all\n"
    "pass in proto tcp from any to any port 22 label \"SSH\"\n"
    "pass in proto tcp from any to any port 2222 label \"SSH\"\n"
    "pass in proto udp from any to any port 547 label \"DHCPv6\"\n"
    "pass out all flags any\n";

inline const char *const kRuntimeInboundRuleset =
    "table <bruteforce> { 192.0.2.9 } persist\n"
    "anchor \"sub\" all\n"
    "load anchor \"sub\" from \"/etc/tarvo/sub.conf\"\n"
    "pass in proto tcp from any to any port 80 label \"Web Server\"\n";

inline const char *const kRuntimeSubRuleset = "pass in proto tcp from any to any port 8080 label \"Port 8080\"\n";

struct PfctlRun {
    int rc = 0;
    QString out, err;
};

inline PfctlRun runPfctlTool(const QStringList &args)
{
    // pfctl keeps no state of its own, but one run at a time keeps the
    // kernel's answers in request order, as the helper's serial queue does.
    static std::mutex mutex;
    std::lock_guard lock(mutex);
    ToolOutput io;
    PfctlRun run;
    run.rc = pfctlMain(args, &io);
    run.out = QString::fromUtf8(io.out);
    run.err = QString::fromUtf8(io.err);
    return run;
}

// The kernel, its loop on a thread of the test, and the loaded ruleset.
class RuntimePf {
public:
    RuntimePf()
    {
        root.makeDir(QStringLiteral("/dev"));
        root.writeFile(QStringLiteral("/etc/tarvo/pf.conf"), kRuntimeMainRuleset);
        root.writeFile(QStringLiteral("/etc/tarvo/inbound.conf"), kRuntimeInboundRuleset);
        root.writeFile(QStringLiteral("/etc/tarvo/sub.conf"), kRuntimeSubRuleset);
        server = std::make_unique<PfKernelServer>(kernel);
        QString error;
        if (!server->listen(pfDevicePath(), pflogSocketPath(), &error)) {
            problem = QStringLiteral("pf-kernel: ") + error;
            return;
        }
        thread = std::thread([this] { server->run(); });
        const PfctlRun load = runPfctlTool({QStringLiteral("-ef"), QStringLiteral("/etc/tarvo/pf.conf")});
        if (load.rc != 0)
            problem = QStringLiteral("pfctl: ") + load.err;
    }
    ~RuntimePf()
    {
        server->stop();
        if (thread.joinable())
            thread.join();
    }
    RuntimePf(const RuntimePf &) = delete;
    RuntimePf &operator=(const RuntimePf &) = delete;

    // One packet as pf-inject takes it ("-d in -p tcp -l 1000 a:p b:p").
    bool inject(const QStringList &args) { return pftest::injectPacket(args).has_value(); }

    TestRoot root;
    PfKernel kernel;
    std::unique_ptr<PfKernelServer> server;
    std::thread thread;
    // Empty when the kernel runs with the ruleset loaded.
    QString problem;
};

// Answers the runtime views' requests with pfctl's outputs and records
// them ("runtime <path>", "table <path> <name>", "counters <anchor>",
// "remove ...", "install-knocking <s>", "uninstall-knocking",
// "install-bruteforce <s>", "uninstall-bruteforce").
class PfctlHelper : public PFHelperProtocol, public CallLog {
public:
    // Requests fail with this error when set.
    std::optional<XPCError> failure;
    // Counter replies wait for releaseCounters() while set.
    bool holdCounters = false;

    void getPfRuntimeDataWithPath(QString path, ArrayReply reply) override
    {
        record("runtime " + path);
        if (failed())
            return;
        QVariantList data;
        for (const char *show : {"-vvsn", "-vvsd", "-vvsr", "-sT"})
            data.append(QVariantMap{
                {QStringLiteral("stdOut"), runPfctlTool({QString::fromLatin1(show), QStringLiteral("-a"), path}).out}});
        reply(data);
    }
    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override
    {
        record("table " + path + ' ' + table);
        if (failed())
            return;
        reply(runPfctlTool({QStringLiteral("-a"), path, QStringLiteral("-t"), table, QStringLiteral("-Ts")}).out);
    }
    void readPFCountersWithAnchor(QString anchor, ArrayReply reply) override
    {
        record("counters " + anchor);
        if (failed())
            return;
        const QVariantList answer{runPfctlTool({QStringLiteral("-sl"), QStringLiteral("-a"), anchor}).out};
        {
            std::lock_guard lock(m_mutex);
            if (holdCounters) {
                m_held.push_back([reply, answer] { reply(answer); });
                return;
            }
        }
        reply(answer);
    }
    // Sends the held replies, in the order given (indexes into the held list).
    void releaseCounters(const std::vector<size_t> &order)
    {
        std::vector<std::function<void()>> held;
        {
            std::lock_guard lock(m_mutex);
            held.swap(m_held);
        }
        for (size_t i : order)
            held.at(i)();
    }
    size_t heldCounters() const
    {
        std::lock_guard lock(m_mutex);
        return m_held.size();
    }

    static std::shared_ptr<PfctlHelper> install()
    {
        auto helper = std::make_shared<PfctlHelper>();
        setHelperProxySource([weak = std::weak_ptr<PfctlHelper>(helper)](HelperErrorHandler handler) {
            auto strong = weak.lock();
            if (strong) {
                std::lock_guard lock(strong->m_mutex);
                strong->m_onError = std::move(handler);
            }
            return std::shared_ptr<PFHelperProtocol>(strong);
        });
        return helper;
    }

private:
    bool failed()
    {
        HelperErrorHandler handler;
        {
            std::lock_guard lock(m_mutex);
            if (!failure)
                return false;
            handler = m_onError;
        }
        if (handler)
            handler(*failure);
        return true;
    }
    mutable std::mutex m_mutex;
    HelperErrorHandler m_onError;
    std::vector<std::function<void()>> m_held;
};

} // namespace enginetest
