// The logic step: scrolling, the frame-rate target and the reload, open and save commands.
#pragma once

// Reads keyboard and mouse once; run by the main loop for every logic tick.
void handle_input_tick();
