#pragma once

// The first steps of both dummynet sanity passes, on updatePathsQueue: PF
// on (logged; the shaping needs it), the helper's dummynet anchor hooked
// into the main ruleset with its loopback exemption, or the one foreign
// anchor the main ruleset hooks in adopted (given the exemption too when
// asked), and firstPid refreshed. Answers firstPid.
enum class AdoptedAnchor { AsItIs, AddDefaultRule };
int hookDummynetAnchor(AdoptedAnchor adopted);

// The pass that keeps the per-application rules in place, on
// updatePathsQueue: after the steps above, the rules are put back and
// foreign leftovers cleared when a rule of another creator is found or one
// the resolver inserted is gone (as after a reload of the anchor). A pass
// that finds everything in place changes nothing.
void runDummynetSanityPass();
