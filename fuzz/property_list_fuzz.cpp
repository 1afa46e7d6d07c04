// Feeds arbitrary bytes to the property-list reader (XML and binary). What it
// accepts must also write as binary and read back.
#include "PropertyList.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input = QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size));
    QString error;
    const auto value = PropertyList::parse(input, &error);
    if (!value)
        return 0;
    const QByteArray binary = PropertyList::toBinary(*value, &error);
    if (binary.isEmpty() || !PropertyList::parse(binary, &error))
        abort();
    // XML cannot carry every string (control characters), so only the writer
    // is exercised here.
    (void)PropertyList::toXml(*value, &error);
    return 0;
}
