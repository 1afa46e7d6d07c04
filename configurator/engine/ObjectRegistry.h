#pragma once
#include <QHash>
#include <QObject>
#include <QString>
#include <memory>

// Registries through which panes find each other's controllers by fixed
// keys ("main", "ruleEditor", "rightview", "maincontrolview", ...). They
// hold strong references; storing under a used key replaces the entry.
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
    bool contains(const QString &key) const { return m_objects.contains(key); }

private:
    QHash<QString, std::shared_ptr<QObject>> m_objects;
};
ObjectRegistry &windowControllers();
ObjectRegistry &views();
