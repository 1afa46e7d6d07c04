#pragma once

// Rebuilds the rules of every NAT container from its settings and the NAT
// preferences, reloads the rules view shown (view "rulesViewer") and
// announces the change. Main thread.
void refreshNATContainers();
