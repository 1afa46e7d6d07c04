/*
 * Keeps shared objects under string keys and provides two separate registries; an unknown key
 * looks up as a null pointer, and removing one does nothing.
 */
#include "configurator/engine/process/ObjectRegistry.h"

void ObjectRegistry::store(const QString &key, std::shared_ptr<QObject> object)
{
    m_objects.insert(key, std::move(object));
}

std::shared_ptr<QObject> ObjectRegistry::lookup(const QString &key) const
{
    return m_objects.value(key);
}

void ObjectRegistry::remove(const QString &key)
{
    m_objects.remove(key);
}

ObjectRegistry &windowControllers()
{
    static ObjectRegistry registry;
    return registry;
}

ObjectRegistry &views()
{
    static ObjectRegistry registry;
    return registry;
}
