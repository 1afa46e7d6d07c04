// The pflog decoder on arbitrary captures: it must skip or decode, and never
// read past the captured length.
#include "logd/PflogDecoder.h"

#include <cstring>
#include <memory>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // An exact-size copy, so that any read past the capture is caught.
    std::unique_ptr<uint8_t[]> capture(new uint8_t[size ? size : 1]);
    if (size)
        std::memcpy(capture.get(), data, size);
    DecodedPflog decoded;
    const char *reason = nullptr;
    decodePflogPacket(capture.get(), size, 1700000000, &decoded, &reason);
    return 0;
}
