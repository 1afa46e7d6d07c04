#pragma once
#include "model/TRVPKTask.h"
#include "model/state/FirewallModel.h"

#include <QList>
#include <QString>
#include <QStringList>

// The knocking view's logic, without widgets: the knock settings (the same
// keys as the configurator's), the rows of the sequence table built from
// them, and the rule that decides whether Knock can be pressed.
class KnockingModel {
public:
    KnockingModel();

    // "TarvoClassName", three empty ports and no steps.
    static AccessCode initialSettings();
    const AccessCode &settings() const { return m_settings; }
    QStringList ports() const { return m_settings.value(QStringLiteral("ports")); }
    QStringList sequence() const { return m_settings.value(QStringLiteral("sequence")); }
    const QList<TRVPKTask> &tasks() const { return m_tasks; }

    // The key replaces ports and steps; false, with nothing changed, for a
    // text that is no key.
    bool parseAccessCode(const QString &text);
    // Port A, B or C (0-2) as typed.
    void setPort(int index, const QString &text);
    void addTask(const QString &letter, int count);
    // Removes these rows (indexes into tasks()).
    void deleteTasks(QList<int> rows);
    void reloadTasks();

    // A row of the table; a character an empty step lacks shows as "?".
    static TRVPKTask makeTask(const QString &step);

    // At least two steps, none empty: the knocking rules need two.
    static bool sequenceValid(const QStringList &sequence);
    // Three decimal port numbers 1-65535, all different.
    static bool portsValid(const QStringList &ports);
    // A numeric IPv4 address in dotted form: the protected side's knocking
    // rules match IPv4 clients only.
    static bool isIPv4Literal(const QString &text);
    // Whether Knock can be pressed: for the button and for the press alike.
    static bool knockEnabled(const QString &host, const QStringList &ports, const QStringList &sequence, bool running);

private:
    AccessCode m_settings;
    QList<TRVPKTask> m_tasks;
};
