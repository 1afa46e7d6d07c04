// A program that reaches into the configurator: refused.
#include "configurator/engine/Globals.h"
#include "model/TRVRule.h"
