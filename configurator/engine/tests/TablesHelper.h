#pragma once
// An in-process helper for the client tables: it answers table reads from
// its own tables, applies removals to them, and records every call in order
// ("read <anchor> <table>", "remove <anchor> <table> <addresses...>", and
// the reset jobs: "install-knocking <seconds>", "uninstall-knocking",
// "install-bruteforce <seconds>", "uninstall-bruteforce").
#include "configurator/engine/clients/HelperProxy.h"

#include <QHash>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>

namespace enginetest {

// The calls an in-test helper received, in order; safe from any thread.
class CallLog {
public:
    QStringList calls() const
    {
        std::lock_guard lock(m_logMutex);
        return m_calls;
    }
    void clearCalls()
    {
        std::lock_guard lock(m_logMutex);
        m_calls.clear();
    }

protected:
    void record(const QString &call)
    {
        std::lock_guard lock(m_logMutex);
        m_calls.append(call);
    }

private:
    mutable std::mutex m_logMutex;
    QStringList m_calls;
};

class TablesHelper : public PFHelperProtocol, public CallLog {
public:
    // "anchor table" -> addresses
    QHash<QString, QStringList> tables;
    // Reads fail with this error when set.
    std::optional<XPCError> failure;

    void getPfTableContentWithPath(QString path, QString table, TextReply reply) override
    {
        record("read " + path + ' ' + table);
        if (failure) {
            if (m_onError)
                m_onError(*failure);
            return;
        }
        QString text;
        for (const QString &address : tables.value(path + ' ' + table))
            text += "   " + address + '\n';
        reply(text);
    }
    void removeAddressesFromPFTableWithAnchor(QString anchor, QString table, QVariantList addresses) override
    {
        QStringList texts;
        for (const QVariant &address : addresses)
            texts.append(address.toString());
        record(QStringList{"remove", anchor, table}.join(' ') + (texts.isEmpty() ? QString() : ' ' + texts.join(' ')));
        QStringList &entries = tables[anchor + ' ' + table];
        for (const QString &address : texts)
            entries.removeAll(address);
    }

    void installPortKnockingPlistWithInterval(qint64 seconds) override
    {
        record("install-knocking " + QString::number(seconds));
    }
    void uninstallPortKnockingPlist() override { record("uninstall-knocking"); }
    void installAdaptiveServicesPlistWithInterval(qint64 seconds) override
    {
        record("install-bruteforce " + QString::number(seconds));
    }
    void uninstallAdaptiveServicesPlist() override { record("uninstall-bruteforce"); }

    // Makes this helper the one every request reaches.
    static std::shared_ptr<TablesHelper> install()
    {
        auto helper = std::make_shared<TablesHelper>();
        setHelperProxySource([weak = std::weak_ptr<TablesHelper>(helper)](HelperErrorHandler handler) {
            auto strong = weak.lock();
            if (strong)
                strong->m_onError = std::move(handler);
            return std::shared_ptr<PFHelperProtocol>(strong);
        });
        return helper;
    }

private:
    HelperErrorHandler m_onError;
};

} // namespace enginetest
