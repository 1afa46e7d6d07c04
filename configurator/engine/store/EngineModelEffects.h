#pragma once

// Gives the process model the configurator's effects: a changed list
// refreshes the lists pane, list files are watched by TRVFileObserver, and
// list jobs go to the privileged helper. Configurations decoded later take
// them from the model (TVConfiguration::decodeInputs). Called once at
// start-up; calling it again changes nothing.
void installModelEffects();
