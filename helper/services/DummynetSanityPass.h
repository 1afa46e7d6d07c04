#pragma once

// The pass that keeps the bandwidth rules in place, on updatePathsQueue:
// PF on, the helper's dummynet anchor hooked into the main ruleset (or a
// foreign one adopted), and the per-application rules put back and foreign
// leftovers cleared when a rule of another creator is found or one the
// resolver inserted is gone (as after a reload of the anchor). A pass that
// finds everything in place changes nothing.
void runDummynetSanityPass();
