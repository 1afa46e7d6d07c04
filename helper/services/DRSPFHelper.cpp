#include "DRSPFHelper.h"

#include "helper/core/HelperProcess.h"

void DRSPFHelper::quitHelperAndDisablePf()
{
    disablePF();
    helperExit(0);
}
