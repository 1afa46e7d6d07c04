// An IPC interface that uses a model type: refused.
#pragma once
#include "model/TRVRule.h"
