#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

// Registries of objects under fixed keys. The configurator's windows and
// panes no longer use them: each has an owner and is reached through a
// typed slot (ViewSeams.h, ControlsSteps.h). They hold strong references;
// storing under a used key replaces the entry.
//
// Ownership: a registry owns what it holds. Widgets are made for it with
// makeRegistered (ui/common/PaneHost.h), whose deleter calls deleteLater, so
// the last reference never deletes a widget inside Qt's own event handling.
// A widget that shows a registered widget never owns it (PaneHost detaches
// it, without parent, when emptied or destroyed), so Qt's parent deletion
// never frees a registered widget behind the registry's back.

class ObjectRegistry {
public:
    void store(const QString &key, std::shared_ptr<QObject> object);
    std::shared_ptr<QObject> lookup(const QString &key) const;
    // The object under the key when it is of class T, else nullptr.
    template <class T>
    std::shared_ptr<T> lookup(const QString &key) const
    {
        return std::dynamic_pointer_cast<T>(lookup(key));
    }
    void remove(const QString &key);
    // Lets go of every entry (at the program's end, while deferred deletes can still run).
    void clear() { m_objects.clear(); }
    bool contains(const QString &key) const { return m_objects.contains(key); }

private:
    QHash<QString, std::shared_ptr<QObject>> m_objects;
};
ObjectRegistry &windowControllers();
ObjectRegistry &views();
