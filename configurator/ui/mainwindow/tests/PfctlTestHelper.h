#pragma once
// An in-process helper for the windows' end-to-end tests: it writes the
// files an apply sends into the private root and answers with what pfctl
// says of them.
#include "configurator/engine/apply/UserApplyDefaults.h"
#include "configurator/engine/clients/HelperProxy.h"
#include "configurator/engine/mainwindow/HelperApplyRequests.h"
#include "configurator/ui/mainwindow/MainWindowApplyPart.h"
#include "platform/foundation/SysPath.h"
#include "platform/pf/PfctlTool.h"

#include <QFile>
#include <QStringList>
#include <QVariantMap>

class PfctlTestHelper : public PFHelperProtocol {
public:
    // "save", "flush" and "apply", in the order asked.
    QStringList calls;
    // The files of the last apply, by path.
    QVariantMap files;
    bool enabled = false;

    void pfIsEnabledWithReply(BoolReply reply) override { reply(enabled); }
    void saveTarvoConfigurationWithConf(QByteArray, QString, BoolReply reply) override
    {
        calls << "save";
        reply(true);
    }
    void flushAllStates() override { calls << "flush"; }
    void updateTarvoPFFilesAndRuntimeRulesWithPath(QString path, QVariantMap received, bool, ArrayReply reply) override
    {
        calls << "apply";
        files = received;
        for (auto it = received.cbegin(); it != received.cend(); ++it) {
            QFile file(sysPath(it.key()));
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return;
            file.write(it.value().toString().toUtf8());
        }
        ToolOutput io;
        const int rc = pfctlMain({QStringLiteral("-n"), QStringLiteral("-f"), path + QStringLiteral("pf.conf")}, &io);
        enabled = enabled || rc == 0;
        QString err = QStringLiteral("rules cleared\nnat cleared\n0 tables deleted.\n") + QString::fromUtf8(io.err);
        if (rc == 0)
            err += QStringLiteral("pf enabled\n");
        reply({QString::fromUtf8(io.out), err});
    }
};

// The control strip composed as the configurator composes it: its requests
// reach the helper through the proxies (where the tests put this helper).
inline ApplyController::Environment composeStripWithHelper(TRVMainControlView &strip)
{
    return {std::make_shared<HelperApplyRequests>(), std::make_shared<MainWindowApplyPart>(strip),
            std::make_shared<UserApplyDefaults>()};
}
