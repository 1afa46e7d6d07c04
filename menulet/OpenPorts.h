#pragma once
#include <QList>
#include <QSet>
#include <QString>
#include <QVariantList>

namespace menulet {

// Which listening ports are new: neither managed nor reported while they
// kept listening. A port is forgotten by the first reply that lacks it.
class OpenPortsTracker {
public:
    // The ports to report for this reply, in ascending order.
    QList<int> process(const QVariantList &reply, const QSet<int> &managed);
    QList<int> notifiedPorts() const { return m_notified; }

private:
    QList<int> m_notified;   // in the order they were reported
};

struct NewPortTexts {
    QString portLine;
    QString description;   // empty: the window's own text stays
    bool operator==(const NewPortTexts &) const = default;
};
NewPortTexts windowTexts(const QList<int> &ports);

} // namespace menulet
