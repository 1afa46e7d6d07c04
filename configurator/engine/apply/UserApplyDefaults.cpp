/*
 * Forwards each read and write to userDefaults() under the caller's key, unchanged, and caches
 * nothing itself.
 */
#include "configurator/engine/apply/UserApplyDefaults.h"

#include "configurator/engine/process/Globals.h"
#include "platform/foundation/UserDefaults.h"

QVariant UserApplyDefaults::read(const QString &key) const
{
    return userDefaults().object(key);
}

void UserApplyDefaults::write(const QString &key, const QVariant &value)
{
    userDefaults().setObject(key, value);
}
