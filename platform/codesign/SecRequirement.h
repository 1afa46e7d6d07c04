#pragma once
#include "SecBase.h"
#include "SecCertificate.h"

#include <QList>
#include <QString>
#include <memory>

// A compiled code requirement. The language is the subset the suite writes:
//   anchor apple generic                  the chain ends in a trusted anchor
//   identifier "<id>" | identifier <id>   the signing identifier
//   certificate <slot>[subject.<CN|OU|O|C>] = <value>
//   certificate <slot>[field.<oid>]       the certificate carries that marker
//                                         ("exists" may be written out)
//   and, or ("and" binds tighter), parentheses, /* comments */
// where <slot> is leaf, root or a position (0 is the leaf, 1 the first
// intermediate).
class SecRequirement;
using SecRequirementRef = std::shared_ptr<const SecRequirement>;

class SecRequirement {
public:
    // What a requirement is checked against: already verified signature data.
    struct Subject {
        QString identifier;
        QList<SecCertificateRef> certificates;   // leaf first
        bool anchorTrusted = false;
    };

    static SecRequirementRef compile(const QString &text, QString *error = nullptr);
    bool evaluate(const Subject &subject) const;
    QString text() const { return m_text; }

    struct Node;
    ~SecRequirement();
    SecRequirement(const SecRequirement &) = delete;
    SecRequirement &operator=(const SecRequirement &) = delete;

private:
    SecRequirement() = default;
    QString m_text;
    std::unique_ptr<Node> m_root;
};

OSStatus SecRequirementCreateWithString(const QString &text, SecCSFlags flags,
                                        SecRequirementRef *requirement);
// Like the above; on failure *errorText says where the text went wrong.
OSStatus SecRequirementCreateWithStringAndErrors(const QString &text, SecCSFlags flags,
                                                 QString *errorText, SecRequirementRef *requirement);
