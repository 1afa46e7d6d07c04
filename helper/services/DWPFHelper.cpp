#include "DWPFHelper.h"

#include "helper/core/HelperProcess.h"

void DWPFHelper::quitHelperAndDisablePf() {}
