// A client removed from the hidden services' blocked table leaves PF: the
// real helper removes it from "blocked_ips" and from the knock step tables
// of the three-step sequence the generator wrote.
#include "ConfiguratorHelperFixture.h"

#include "configurator/engine/panes/TRVClientTables.h"
#include "model/state/FirewallModel.h"
#include "model/state/Preferences.h"

#include <QDir>
#include <QItemSelectionModel>
#include <QStringListModel>

namespace {

class KnockingEndToEndTest : public ConfiguratorHelperTest {
protected:
    QString pfctl(const QStringList &args, int *rc = nullptr) const
    {
        QProcess p;
        p.setProcessChannelMode(QProcess::MergedChannels);
        p.start(QStringLiteral(TARVO_PFCTL), args);
        p.waitForFinished(30000);
        if (rc)
            *rc = p.exitCode();
        return QString::fromUtf8(p.readAll());
    }
    QStringList tableEntries(const QString &table) const
    {
        QStringList entries;
        for (const QString &line : pfctl({"-a", "tarvo.knocking", "-t", table, "-T", "show"}).split(u'\n'))
            if (!line.trimmed().isEmpty())
                entries.append(line.trimmed());
        return entries;
    }
};

TEST_F(KnockingEndToEndTest, ARemovedClientLeavesTheBlockedAndStepTables)
{
    // The generator's three-step ruleset, loaded as the boot script loads it.
    const QDir golden(QStringLiteral(TARVO_GOLDEN_RULESETS "/knock3"));
    for (const QString &file : golden.entryList(QDir::Files)) {
        QFile f(golden.filePath(file));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        root.writeFile(QStringLiteral("/etc/tarvo/") + file, f.readAll());
    }
    int rc = 0;
    const QString loaded = pfctl({"-e", "-f", "/etc/tarvo/pf.conf"}, &rc);
    ASSERT_EQ(rc, 0) << loaded.toStdString();
    const QStringList tables{"blocked_ips", "pk1", "pk2"};
    for (const QString &table : tables) {
        pfctl({"-a", "tarvo.knocking", "-t", table, "-T", "add", "192.0.2.7", "192.0.2.8"}, &rc);
        ASSERT_EQ(rc, 0) << table.toStdString();
    }
    testhelpers::ScopedValue<AccessCode> sequence{portKnockingAccessCode(), portKnockingAccessCode()};
    portKnockingAccessCode()[QStringLiteral("sequence")] = QStringList{"B1", "A4", "C2"};

    TRVClientTables clients;
    TRVAddressTable &blocked = *clients.blocked;
    clients.refreshBlockedTable();
    ASSERT_TRUE(runUntil([&] { return blocked.list == QStringList{"192.0.2.7", "192.0.2.8"}; }))
        << blocked.list.join(u' ').toStdString();
    blocked.selection->select(blocked.controller->index(0), QItemSelectionModel::Select);
    clients.deleteSelectedBlocked();
    // The pane reads the table again once the removals went out.
    ASSERT_TRUE(runUntil([&] { return blocked.list == QStringList{"192.0.2.8"}; }))
        << blocked.list.join(u' ').toStdString();
    for (const QString &table : tables)
        EXPECT_EQ(tableEntries(table), QStringList{"192.0.2.8"}) << table.toStdString();
}

} // namespace
