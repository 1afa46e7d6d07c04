#pragma once

// Rebuilds the rules of every NAT container from its settings and the NAT
// preferences, reloads the container editor's rules (editorRulesPane()) and
// announces the change. Main thread.
void refreshNATContainers();
