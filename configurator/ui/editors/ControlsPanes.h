#pragma once

// Registers the controls pane of every container kind in the container
// editor's maker table, and the rule editor window their add buttons open.
void registerControlsPanes();
