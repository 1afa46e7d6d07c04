// A model source that reaches into the engine and the widget helpers: the
// layering check refuses both.
#include "configurator/engine/Globals.h"
#include "model/TRVRule.h"
#include "ui/common/Widget.h"
