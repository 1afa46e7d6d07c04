#pragma once
#include "platform/foundation/TestHelpers.h"

#include <QString>
#include <QUuid>

namespace enginetest {

using testhelpers::waitUntil;
using testhelpers::PrintCapture;

inline QString uniqueName(const char *what)
{
    return QStringLiteral("test.%1.%2").arg(QLatin1String(what), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

} // namespace enginetest
