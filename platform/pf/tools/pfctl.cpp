// pfctl: the PF control tool, talking to pf-kernel through the device.
#include "platform/pf/PfctlTool.h"
#include "platform/pf/ToolMain.h"

int main(int argc, char **argv)
{
    return runToolMain(argc, argv, pfctlMain);
}
