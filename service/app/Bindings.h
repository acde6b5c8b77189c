#pragma once

// Binds the live neighbours of the lower libraries: the core's and the sync's
// calls upward reach the line-up and the device manager from here on. Called
// once at start-up, before any thread starts.
void bindNeighbours();
