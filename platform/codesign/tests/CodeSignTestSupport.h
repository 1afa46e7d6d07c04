#pragma once
// Shared pieces of the code-signing tests: identities, signed copies of the
// test client, and running them as processes.
#include "platform/codesign/SecCode.h"
#include "platform/codesign/SigningIdentity.h"
#include "platform/foundation/TestRoot.h"
#include "platform/codesign/TrustStore.h"
#include "platform/xpc/XPCAuditToken.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

namespace cstest {

inline const QString kTeam = QStringLiteral("A1B2C3D4E5");

inline SigningIdentity makeIdentity(const QString &team = kTeam, bool storeLeaf = false)
{
    SigningIdentity::Options o;
    o.teamIdentifier = team;
    o.storeLeaf = storeLeaf;
    QString error;
    auto identity = SigningIdentity::create(o, &error);
    if (!identity)
        ADD_FAILURE() << error.toStdString();
    return *identity;
}

inline void trust(const SigningIdentity &identity)
{
    QString error;
    ASSERT_TRUE(TrustStore::addAnchor(identity.anchor(), &error)) << error.toStdString();
}

// Copies the test client to a fresh path in the root.
inline QString copyClient(const TestRoot &root, const QString &name)
{
    const QString dir = root.makeDir(QStringLiteral("/Applications/bin"));
    const QString path = dir + QLatin1Char('/') + name;
    QFile::remove(path);
    EXPECT_TRUE(QFile::copy(QStringLiteral(TARVO_CODESIGN_TEST_CLIENT), path));
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

inline bool sign(const SigningIdentity &identity, const QString &path, const QString &identifier, uint32_t flags,
                 const std::optional<QVariantMap> &entitlements)
{
    SigningIdentity::SignOptions o;
    o.identifier = identifier;
    o.flags = flags;
    o.entitlements = entitlements;
    QString error;
    const bool ok = identity.signCode(path, o, &error);
    EXPECT_TRUE(ok) << error.toStdString();
    return ok;
}

inline void appendByte(const QString &path)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("x", 1);
}

// The token of a live process, as a connection from it would carry.
inline QByteArray tokenFor(pid_t pid)
{
    const auto token = auditTokenForProcess(pid);
    return token ? token->data() : QByteArray();
}

// A running copy of a program, ended when the object goes.
class RunningProgram {
public:
    // Starts with the loader variables of the test's own environment removed,
    // unless the test gives some of its own.
    explicit RunningProgram(const QString &path, const QMap<QString, QString> &extraEnvironment = {})
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"LD_PRELOAD", "LD_LIBRARY_PATH", "LD_AUDIT", "QT_PLUGIN_PATH",
                                 "QT_QPA_PLATFORM_PLUGIN_PATH"})
            env.remove(QString::fromLatin1(name));
        for (auto it = extraEnvironment.begin(); it != extraEnvironment.end(); ++it)
            env.insert(it.key(), it.value());
        m_process.setProcessEnvironment(env);
        m_process.setProgram(path);
        m_process.start();
        m_started = m_process.waitForStarted(10000);
    }
    ~RunningProgram() { stop(); }
    bool started() const { return m_started; }
    pid_t pid() const { return pid_t(m_process.processId()); }
    QByteArray token() const { return tokenFor(pid()); }
    void stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.closeWriteChannel();
            if (!m_process.waitForFinished(10000)) {
                m_process.kill();
                m_process.waitForFinished(10000);
            }
        }
    }

private:
    QProcess m_process;
    bool m_started = false;
};

} // namespace cstest
