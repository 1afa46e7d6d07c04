// A program that uses a header inside another program's folder: refused.
#include "menulet/Shared.h"
#include "platform/foundation/SysPath.h"
