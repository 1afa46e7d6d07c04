#pragma once
// The resolver is the process's one: tests leave it as a fresh helper has it.
#include "helper/core/HelperProcess.h"
#include "helper/services/GQRParsePath.h"
#include "platform/foundation/DispatchQueue.h"

inline void resetResolver()
{
    updatePathsQueue().sync([] {
        parsePath().parseWithPortfromsysctl({});
        parsePath().deleteallknownrules();
        parsePath().emptyCaches();
    });
    updatePathsQueue().sync([] {});   // the deletions it queued
    DummynetAppRules::shared().setRules({});
    GQRParsePath::setStampSource(nullptr);
}
