#pragma once
// The preferences live with the model they belong to.
#include "model/state/Preferences.h"
