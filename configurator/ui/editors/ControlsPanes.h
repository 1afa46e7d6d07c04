#pragma once

// Registers the controls pane of every container kind in the container
// editor's maker table.
void registerControlsPanes();
