#pragma once
#include "model/state/FirewallModel.h"

#include <QString>
#include <QStringList>

// One step of a knock sequence: the knock port it names and how many
// connections it takes.
struct KnockStep {
    QString port;
    int count = 0;
};

// A port number 1-65535 written plainly, as a knock port or a single hidden
// service port must be.
bool isKnockPortNumber(const QString &text);

// "A", "B" or "C" and one digit 1-9. `ports` are the three knock ports.
// Anything else answers a count of 0.
KnockStep parseKnockStep(const QString &step, const QStringList &ports);

// Why these knock settings cannot make a working knocking anchor, or the
// empty text: three knock ports (1-65535), every step a letter A-C and a
// count 1-9, and at least one hidden-service port. The knocking pane asks
// this before it stores a sequence; the generator writes what it can of a
// faulty one and keeps the hidden services closed.
QString knockSettingsProblem(const AccessCode &code, const QStringList &hiddenPorts);
