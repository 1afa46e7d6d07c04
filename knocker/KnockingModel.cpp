/*
 * Keeps ports and sequence in one settings map and derives the table rows from it. Adding a step
 * or reading a key changes the map and rebuilds the rows, while deleteTasks() removes rows first
 * and writes what is left back as the sequence. That needs row i to stand for step i, which
 * reloadTasks() restores after each of these changes.
 */
#include "knocker/KnockingModel.h"

#include "model/KnockSequence.h"

#include <algorithm>
#include <arpa/inet.h>

KnockingModel::KnockingModel() : m_settings(initialSettings()) {}

AccessCode KnockingModel::initialSettings()
{
    return {{QStringLiteral("TarvoClassName"), {QStringLiteral("portKnockingAccessCode")}},
            {QStringLiteral("ports"), {QString(), QString(), QString()}},
            {QStringLiteral("sequence"), {}}};
}

bool KnockingModel::parseAccessCode(const QString &text)
{
    // Decoding comes before any write, so a text that is no key leaves the settings as they were.
    const std::optional<AccessCode> decoded = decodeAccessCode(text);
    if (!decoded)
        return false;
    m_settings.insert(QStringLiteral("ports"), decoded->value(QStringLiteral("ports")));
    m_settings.insert(QStringLiteral("sequence"), decoded->value(QStringLiteral("sequence")));
    reloadTasks();
    return true;
}

void KnockingModel::setPort(int index, const QString &text)
{
    QStringList ports = this->ports();
    // Padding first keeps the write below in range, however short the stored list is.
    while (ports.size() < 3)
        ports << QString();
    if (index >= 0 && index < 3)
        ports[index] = text;
    m_settings.insert(QStringLiteral("ports"), ports);
}

void KnockingModel::addTask(const QString &letter, int count)
{
    // B and 3 are stored as B3. The count has to stay a single digit, because KnockPlan reads just
    // the last character.
    m_settings[QStringLiteral("sequence")].append(letter + QString::number(count));
    reloadTasks();
}

void KnockingModel::deleteTasks(QList<int> rows)
{
    // Rows are removed from the highest down, so a removal does not shift those still to come.
    // Taking rows 1 and 3 out of B3, A2, C1, A4 drops A4, then A2. A row named twice would
    // otherwise take a neighbour with it.
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    for (auto it = rows.crbegin(); it != rows.crend(); ++it)
        if (*it >= 0 && *it < m_tasks.size())
            m_tasks.removeAt(*it);
    QStringList sequence;
    for (const TRVPKTask &task : m_tasks)
        sequence << task.value;
    m_settings.insert(QStringLiteral("sequence"), sequence);
    reloadTasks();
}

void KnockingModel::reloadTasks()
{
    m_tasks.clear();
    for (const QString &step : sequence())
        m_tasks.append(makeTask(step));
}

TRVPKTask KnockingModel::makeTask(const QString &step)
{
    TRVPKTask task(step);
    if (step.isEmpty())
        task.label = QStringLiteral("Knock port ? for ? times");
    return task;
}

bool KnockingModel::sequenceValid(const QStringList &sequence)
{
    return sequence.size() >= 2 && std::none_of(sequence.cbegin(), sequence.cend(), [](const QString &step) {
               return step.isEmpty();
           });
}

bool KnockingModel::portsValid(const QStringList &ports)
{
    if (ports.size() != 3)
        return false;
    QList<int> values;
    for (const QString &text : ports) {
        bool ok = false;
        // Numbers are compared, not texts, so 80 and 080 count as the same port.
        const int value = text.toInt(&ok);
        // Anything outside would be cut to 16 bits and knock another port.
        if (!ok || value < 1 || value > 65535 || values.contains(value))
            return false;
        values << value;
    }
    return true;
}

bool KnockingModel::isIPv4Literal(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    in_addr address{};
    // inet_pton wants all four decimal parts, so a short form such as 127.1 is refused, as is an
    // empty text.
    return !bytes.contains('\0') && inet_pton(AF_INET, bytes.constData(), &address) == 1;
}

bool KnockingModel::knockEnabled(const QString &host, const QStringList &ports, const QStringList &sequence, bool running)
{
    return !running && isIPv4Literal(host) && sequenceValid(sequence) && portsValid(ports);
}
