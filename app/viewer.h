// The viewer's own state and its main loop: the file dialog, the frame and the paced loop.
#pragma once

#include <allegro.h>

// Size of dialog_path, and the size the dialog is told it has.
inline constexpr int dialog_path_capacity = 1024;
inline constexpr int dialog_path_announced = 170;

// The file dialog's text, kept between dialogs so each one starts at the last choice.
extern char dialog_path[dialog_path_capacity];

// Filled with the 3-3-2 palette when the depth setting is 8; handed to the picture writer.
extern PALETTE screen_palette;

// Wheel position up to which wheel motion has been applied.
extern int last_mouse_z;

// Frame rate aimed at: max_fps while the user scrolls, idle_fps otherwise.
extern int target_fps;

// Runs the "Open map file" dialog; true when the user confirmed, dialog_path then holds the choice.
bool open_map_dialog();

// Composes one frame into back_buffer and shows it; the first frame builds the two pictures.
// A frame that would show exactly what the screen already shows is not composed again.
void draw_frame();

// Makes the next frame compose and show in full: the screen or a picture changed behind
// the frame's back (the file dialog drew over it, map_image was rebuilt).
void invalidate_frame();

// Runs logic ticks and paced frames until Esc is down.
void run_main_loop();
