#pragma once
// The log database's reports use the platform's limited report.
#include "platform/foundation/RateLimitedReport.h"
