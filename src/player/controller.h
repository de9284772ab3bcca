// The on-screen controller for the mouse and touch: what it holds and where
// (its layout in the show's 640 × 480 units), what the pointer is on, and
// what a pointer message does. Pure: no drawing here (controller_draw.cpp),
// no clock of its own (the caller says the time), so that it is tried
// without a window.
//
// It shows when the pointer moves over the window (or on a tap), hides again
// after kControllerHideSeconds without movement (never while the pointer is
// on it or drags), and holds play/pause, sound on/off with the volume, the
// time, the section's name, full screen, and the seek bar with a mark at the
// start of every section. A press or a drag on the seek bar seeks there (a
// drag at most once a frame, controller_frame), a press on the volume sets
// it, a click on a button runs its command. A double click elsewhere, a
// right click and the wheel are the pointer's bound inputs (keys.h); a click
// on the picture elsewhere does nothing.
#pragma once

#include "platform/win32.h"
#include "player/command.h"
#include "player/keys.h"

constexpr double kControllerHideSeconds = 1.5;
constexpr double kControllerTouchHideSeconds = 3.0;  // a finger does not hover: longer to reach for it
constexpr double kControllerFadeSeconds = 0.25;      // hidden, it fades out over this

struct ControllerRect {
    float x = 0, y = 0, w = 0, h = 0;

    bool contains(float px, float py) const { return px >= x && px < x + w && py >= y && py < y + h; }
};

enum class ControllerPart { none, band, seek_bar, play, mute, volume, full_screen };

// Where everything is, in show units.
struct ControllerLayout {
    ControllerRect band;      // the whole controller, over a shade; the pointer on it keeps it up
    ControllerRect track;     // the seek bar's line: x from 0 to the show's end
    ControllerRect seek_hit;  // where a press seeks (taller than the line)
    ControllerRect play, mute, volume_track, volume_hit, full_screen;
    float text_x = 0, text_y = 0;  // the time and the section's name: left end, middle of the line
    float preview_bottom = 0;      // the preview's lower edge (it stands above the bar)
};
const ControllerLayout& controller_layout();

// What is at a point (show units) of a shown controller.
ControllerPart controller_hit(float x, float y);
// The show time at a point of the seek bar (clamped to its ends), and back.
double controller_time_at(float x, double duration);
float controller_x_of(double t, double duration);
// The volume (percent, 0 to 100, whole) at a point of its slider.
int controller_volume_at(float x);

// A point of the window (client coordinates, of a client area w × h) in show
// units, for the picture shown in it at its largest 4:3 size, centred.
void controller_to_show(int x, int y, int client_w, int client_h, float* sx, float* sy);

// What the player does for a pointer message.
struct ControllerAction {
    enum class Kind { none, command, input } kind = Kind::none;
    Command command;
    PlayerInput input = 0;
};

// One pointer message. `moved`: the pointer itself moved (the player compares
// its screen position, so that a window appearing or changing size under a
// still pointer shows nothing); `touch`: a touch screen's; (x, y): where, in
// show units; `now`: seconds on any steady clock; `duration`: the seek bar's
// length in show time.
ControllerAction controller_pointer(UINT message, WPARAM wparam, bool moved, bool touch, float x, float y, double now,
                                    double duration);
// Once a frame, before it is drawn: a drag's seek (the latest place only, so at
// most one seek a frame) and hiding.
ControllerAction controller_frame(double now);

// What the drawing reads.
struct ControllerView {
    float opacity = 0;  // 0: nothing to draw
    ControllerPart hover = ControllerPart::none;
    bool dragging = false;  // the seek bar
    float pointer_x = 0;    // show units
    bool preview = false;   // the pointer on (or dragging) the seek bar: a preview at preview_time
    double preview_time = 0;
    bool have_drag_time = false;  // dragging: the time it seeks to, shown in place of the position
    double drag_time = 0;
};
ControllerView controller_view(double now, double duration);
bool controller_visible();

// Back to hidden, nothing held (a new run, a test).
void controller_reset();
