// The log database reaches into the model above it: refused.
#include "model/TRVRule.h"
#include "platform/foundation/SysPath.h"
