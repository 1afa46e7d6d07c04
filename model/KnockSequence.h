#pragma once
#include "model/state/FirewallModel.h"

#include <QString>
#include <QStringList>
#include <optional>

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

// Why the knock ports cannot be knocked on, or the empty text: three
// entries, each a port number 1-65535.
QString knockPortsProblem(const AccessCode &code);

// Why these knock settings cannot make a working knocking anchor, or the
// empty text: three knock ports (1-65535), every step a letter A-C and a
// count 1-9, and at least one hidden-service port. The knocking pane asks
// this before it stores a sequence; the generator writes what it can of a
// faulty one and keeps the hidden services closed.
QString knockSettingsProblem(const AccessCode &code, const QStringList &hiddenPorts);

// The knocker key: the three knock ports in octal, each followed by ".",
// then each step with A, B, C read as 1, 2, 3 written in octal ("A1" is 11,
// "13"). A step that is no number that way is skipped. Empty without
// "ports" or "sequence", or with fewer than three ports.
QString makeAccessCode(const AccessCode &code);

// A decoded step group: "1x" is "Ax", "2x" "Bx", "3x" "Cx"; any other text
// is the empty step, which no knock can use.
QString decodeStep(const QString &text);

// The knock settings a knocker key gives: "ports" (three decimal texts, 0
// for a part that is no octal number) and "sequence" (one step per octal
// pair of the last part, in order; a pair that is no octal number is
// dropped, one outside 10-39 octal-decoded gives the empty step). Nothing
// for a text without exactly four "."-separated parts.
std::optional<AccessCode> decodeAccessCode(const QString &text);

// What remote hosts can put into a shell command as the address of this
// machine: an IPv4 or IPv6 address, or a host name (labels of letters,
// digits and inner hyphens joined by dots, at most 253 characters).
bool isScriptAddress(const QString &address);

// The connection script: one "/usr/bin/nc -z <address> <port>" line per
// knock, in order (B knocks on the second port, C on the third, any other
// letter on the first; the count is the step's last digit 1-9). Empty
// without steps or three ports, and for an address isScriptAddress refuses,
// since the script runs in a shell on another machine.
QString makeConnectionScript(const AccessCode &code, const QString &address);
