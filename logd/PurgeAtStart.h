#pragma once
#include <QString>
#include <QVariantList>
#include <functional>
#include <optional>

// At every start, before capture: deletes the rows older than the retention
// the configurator's log settings keep in the configuration file.
class PurgeAtStart {
public:
    // Seconds since 1970, with the fraction; tests fix "now" here.
    using Clock = std::function<double()>;

    explicit PurgeAtStart(Clock clock = wallClock, QString databasePath = {});

    void purgeAtStart() const;

    static double wallClock();
    static QString configurationPath();

private:
    Clock m_clock;
    QString m_databasePath;
};
