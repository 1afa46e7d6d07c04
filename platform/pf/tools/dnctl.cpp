// dnctl: dummynet pipes and queues, kept by pf-kernel.
#include "platform/pf/DnctlTool.h"
#include "platform/pf/ToolMain.h"

int main(int argc, char **argv)
{
    return runToolMain(argc, argv, dnctlMain);
}
