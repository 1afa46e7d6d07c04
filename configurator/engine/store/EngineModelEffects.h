#pragma once

// Sets the model's outward effects to the configurator's: a changed list
// refreshes the lists pane, list files are watched by TRVFileObserver, and
// list jobs go to the privileged helper. Called once at start-up; calling
// it again changes nothing.
void installModelEffects();
