// dnctl: dummynet pipes and queues, kept by pf-kernel.
#include "DnctlTool.h"
#include "ToolMain.h"

int main(int argc, char **argv)
{
    return runToolMain(argc, argv, dnctlMain);
}
