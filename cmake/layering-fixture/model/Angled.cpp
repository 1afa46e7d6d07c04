// A model source that names a header of the tree in angle brackets, which
// only an include path finds: refused.
#include <platform/foundation/SysPath.h>
#include <QString>
