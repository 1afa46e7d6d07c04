// Feeds arbitrary bytes to the keyed-archive reader. Whatever it accepts must
// archive again and read back, since the helper rewrites what it reads.
#include "platform/foundation/KeyedArchive.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto value = KeyedArchive::unarchive(input, &error);
    if (!value)
        return 0;
    const QByteArray again = KeyedArchive::archive(*value, &error);
    // Not everything read can be written back (a URL that QUrl calls
    // invalid); what can be written must read again.
    if (again.isEmpty())
        return 0;
    if (!KeyedArchive::unarchive(again, &error))
        abort();
    return 0;
}
