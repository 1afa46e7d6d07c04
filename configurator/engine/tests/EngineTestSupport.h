#pragma once
#include "platform/foundation/TestHelpers.h"

#include <QString>

namespace enginetest {

using testhelpers::waitUntil;
using testhelpers::PrintCapture;
using testhelpers::uniqueName;

} // namespace enginetest
