// A platform header that reaches into the model: the layering check refuses it.
#include "../../model/TRVRule.h"
#include "platform/foundation/SysPath.h"
