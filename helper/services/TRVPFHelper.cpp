#include "TRVPFHelper.h"

#include "helper/core/KPBShell.h"

void TRVPFHelper::flushDNS()
{
    ::flushDNS();
}
