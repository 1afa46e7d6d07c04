#pragma once

// Fills the main window's pane table with the rows of these panes and
// installs the help window as the help presenter.
void installFeaturePanes();
