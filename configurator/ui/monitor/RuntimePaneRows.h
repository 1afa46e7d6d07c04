#pragma once

// Fills the main window's rows of the runtime rules browser, the PF
// counters and the PF authorisations, the browser maker and the search
// window maker.
void installRuntimePanes();
