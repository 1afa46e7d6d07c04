// pfctl: the PF control tool, talking to pf-kernel through the device.
#include "PfctlTool.h"
#include "ToolMain.h"

int main(int argc, char **argv)
{
    return runToolMain(argc, argv, pfctlMain);
}
