#pragma once
#include "model/TRVInboundContainer.h"
#include "model/TRVPKTask.h"
#include "model/TRVService.h"

#include <QList>
#include <QString>
#include <QStringList>

// What the hidden-services pane does to the configuration, without widgets.
// Main thread only, as the model lists are.
namespace TRVKnocking {

// One item of the add menu: "name (ports)" with the part in brackets dimmed.
struct ServiceChoice {
    TRVService::Ptr service;
    QString name;
    QString ports;    // " (22 2222)"
    QString image;
    bool enabled = false;
};

// Whether a service may become a hidden service: it has a port, and no
// inbound or hidden container manages an equal service.
bool canHide(const TRVService::Ptr &service);
// Every library service, in library order.
QList<ServiceChoice> addMenuChoices();

// Appends a hidden container of the service; false (and nothing changes)
// when an inbound or hidden container of an equal service exists. The list
// reports its own change, so nothing else is posted.
bool addHiddenService(const TRVService::Ptr &service);
// Removes exactly these containers from the hidden services, with one
// change report.
void removeHiddenServices(const QList<TRVInboundContainer::Ptr> &containers);

// The log switches: each stores its preference and posts one update.
void setLogAuthorized(bool on);
void setLogBlocked(bool on);
void setLogHidden(bool on);

// The knock ports A, B, C as stored (missing entries read empty).
QString knockPort(int index);
// Stores a port field's whole text at once.
void setKnockPort(int index, const QString &text);
// The steps as sequence table rows.
QList<TRVPKTask> tasks();
// Appends letter + count ("B" and 3 give "B3").
void addStep(const QString &letter, int count);
// Removes the steps at these rows; the others keep their order.
void removeSteps(const QList<int> &rows);
// The count label: "for N times".
QString timesLabel(int count);

// The access-code sheet closed: posts one update and answers the warning to
// show when hidden services exist and the generator would leave knocking
// out, else the empty text.
QString accessCodeSheetClosed();

// The knocker-key sheet's informative text, and the key it offers to copy
// (empty when the knock ports are not three port numbers: the text then
// names the problem instead).
QString knockerKeyText(QString *key);
// The maker's page named in that text: the setting "knockerWebAddress",
// else the project's site.
QString knockerWebAddress();

// The address field's preset: the last IPv4 address of the list, or the
// current text when there is none.
QString presetAddress(const QStringList &interfaceAddresses, const QString &current);
// The alert for a script address that is neither an IP address nor a host
// name, or the empty text.
QString scriptAddressProblem(const QString &address);

} // namespace TRVKnocking
