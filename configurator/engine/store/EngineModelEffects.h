#pragma once

// Gives the process model the configurator's effects: lists download with
// the process's session and hand their entries to the main queue, a changed
// list refreshes the lists pane, list files are watched by TRVFileObserver,
// and list jobs go to the privileged helper. Configurations decoded later
// take them from the model (TVConfiguration::decodeInputs). Called once at
// start-up; calling it again changes nothing.
void installModelEffects();
// The reading of lists alone (the session and the main queue), for a tool
// that loads configurations as the configurator does and asks nothing else
// of the program around the model.
void installListReading();
