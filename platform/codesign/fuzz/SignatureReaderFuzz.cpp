// Fuzz target of the signature reader: whatever lies beside an executable
// must give a signature or an error, never a crash or a hang.
#include "platform/codesign/CodeSignature.h"
#include "platform/codesign/SecRequirement.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    if (auto signature = CodeSignature::fromData(bytes, &error)) {
        // Verification walks the chain the input supplies; no trust store is
        // consulted without an anchor requirement.
        signature->verify(false);
        SecRequirement::Subject subject{signature->directory().identifier, signature->certificates(), false};
        if (auto req = SecRequirement::compile(QStringLiteral("certificate 1[field.1.2.3] or identifier x")))
            req->evaluate(subject);
    }
    SecCertificate::fromData(bytes, &error);
    // Requirement text comes from property lists too.
    if (auto req = SecRequirement::compile(QString::fromUtf8(bytes), &error))
        req->evaluate(SecRequirement::Subject{});
    return 0;
}
