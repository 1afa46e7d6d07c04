#pragma once
// pf-kernel in-process (the device's own fixture) with the helper's log and
// printed lines captured, and rules inserted in the name of any creator.
#include "platform/pf/tests/PfTestSupport.h"
#include "platform/foundation/SystemLog.h"

#include <mutex>
#include <vector>

struct CapturedLine {
    int priority;
    QString text;
    bool printed;
};

inline std::mutex g_captureMutex;
inline std::vector<CapturedLine> g_captured;

inline void captureSink(int priority, const QString &message, bool isPrint)
{
    std::lock_guard lock(g_captureMutex);
    g_captured.push_back({priority, message, isPrint});
}

class KernelLayerTest : public PfKernelFixture {
protected:
    void SetUp() override
    {
        PfKernelFixture::SetUp();
        clearCaptured();
        setLogSink(&captureSink);
    }
    void TearDown() override
    {
        setLogSink(nullptr);
        PfKernelFixture::TearDown();
    }

    // A fresh kernel in a fresh root, for one row of a table.
    void restart()
    {
        PfKernelFixture::TearDown();
        PfKernelFixture::SetUp();
        clearCaptured();
    }

    static void clearCaptured()
    {
        std::lock_guard lock(g_captureMutex);
        g_captured.clear();
    }
    static bool saw(const QString &text, bool printed)
    {
        std::lock_guard lock(g_captureMutex);
        for (const CapturedLine &l : g_captured)
            if (l.printed == printed && l.text == text && (printed || l.priority == LOG_ERR))
                return true;
        return false;
    }
    static bool logged(const QString &text) { return saw(text, false); }
    static bool printed(const QString &text) { return saw(text, true); }
    static QStringList printedLines()
    {
        std::lock_guard lock(g_captureMutex);
        QStringList out;
        for (const CapturedLine &l : g_captured)
            if (l.printed)
                out << l.text;
        return out;
    }

    // Inserts a rule as process `pid` would, straight into the kernel.
    void insertAs(int32_t pid, const char *anchor, const pf_rule &rule, const char *call = "")
    {
        paused([&] { pfInsertRuleAs(*kernel, pid, anchor, rule, call); });
    }

    static pf_rule plainRule(uint8_t action, uint16_t dstPort = 0, const char *label = "")
    {
        pf_rule r;
        std::memset(&r, 0, sizeof r);
        r.action = action;
        if (dstPort) {
            r.dst.port_op = PF_OP_EQ;
            r.dst.port[0] = htons(dstPort);
        }
        std::strncpy(r.label, label, sizeof r.label - 1);
        return r;
    }

    QStringList dummynetRules(const char *anchor = "tarvo.bw") { return pfctlDummynetRules(anchor); }
};
