#pragma once
#include "SecCertificate.h"

#include <QList>
#include <QString>

// The anchors of the code-signing chain. An anchor counts only while its file
// lies in the store folder of the system root and neither the file nor any
// folder from the store up to the root can be changed by someone other than
// root (or the user the checking process runs as, who could change that
// process anyway). Symbolic links are not followed.
class TrustStore {
public:
    // sysPath() of the store folder.
    static QString path();
    // The trusted anchors, read afresh (the store is small and may change
    // while a daemon runs). Files that fail the ownership test are skipped;
    // a store folder that fails it yields no anchors at all.
    static QList<SecCertificateRef> anchors(QString *problem = nullptr);
    static bool isTrustedAnchor(const SecCertificate &certificate);
    // Puts a self-signed anchor into the store (mode 0644, folder 0755).
    static bool addAnchor(const SecCertificateRef &anchor, QString *error = nullptr);
    static QString fileNameFor(const SecCertificate &anchor);
};
