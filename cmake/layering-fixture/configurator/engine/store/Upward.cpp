// The store reaches up to a pane: refused, the engine's folders have floors.
#include "configurator/engine/panes/Pane.h"
