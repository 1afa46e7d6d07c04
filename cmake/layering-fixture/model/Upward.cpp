// A model source that reaches into the engine: the layering check refuses it.
#include "configurator/engine/Globals.h"
#include "model/TRVRule.h"
