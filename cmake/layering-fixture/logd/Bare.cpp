// The same reach written as a bare name an include path finds: refused twice,
// for hiding its folder and for where it leads.
#include "Globals.h"
