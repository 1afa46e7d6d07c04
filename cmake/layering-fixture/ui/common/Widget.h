// A shared widget helper that reaches into the configurator's views: refused.
#pragma once
#include "configurator/ui/View.h"
