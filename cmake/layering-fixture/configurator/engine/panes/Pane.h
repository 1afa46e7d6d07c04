// A pane's logic, above the engine's store.
#pragma once
