#pragma once
#include <QHash>
#include <QString>

// Country names by upper-case two-letter code: the ISO 3166-1 countries and
// the registries' AP (Asia Pacific), EU (European Union) and ZZ (Unknown).
// Nation table names derive from these names, so stored rules depend on them.
const QHash<QString, QString> &countryNames();
