// The controller's layout, hit-testing and pointer handling (controller.h).
#include "player/controller.h"

#include <algorithm>
#include <cmath>

#include "device/device_ext.h"

namespace {

// Turns a pointer message into at most one ControllerAction and decides when the controller is
// seen. controller_pointer records the pointer in the shared state c, then press and release work
// out, through controller_hit, what is held or clicked. A seek drag only marks a time as pending;
// controller_frame turns the latest one into a single command and also hides an idle controller.
// controller_view reads the state for drawing. Positions are in 640 by 480 units, so window points
// must go through controller_to_show first.
constexpr float kShowWidth = 640, kShowHeight = 480;

// The seek area reaches 8 units beyond the line at both ends (8 to 632 against 16 to 624), so the
// very start and end are easy to hit; controller_time_at clamps the overshoot.
ControllerLayout make_layout()
{
    ControllerLayout l;
    l.band = {0, 420, kShowWidth, kShowHeight - 420};
    l.track = {16, 441, kShowWidth - 32, 4};
    l.seek_hit = {8, 432, kShowWidth - 16, 21};
    l.play = {10, 456, 24, 20};
    l.mute = {38, 456, 24, 20};
    l.volume_track = {66, 465, 50, 3};
    l.volume_hit = {62, 456, 58, 20};
    l.full_screen = {kShowWidth - 34, 456, 24, 20};
    l.text_x = 130;
    l.text_y = 466;
    l.preview_bottom = 426;
    return l;
}

// A press sets at most one of pressed, dragging and volume_dragging, and release clears all three.
// The times start far in the past, so that a fresh state is not taken for one that is fading out.
struct Controller {
    bool visible = false;
    double moved_at = -1e9;                         // the pointer's last movement
    double hidden_at = -1e9;                        // when it was hidden (it fades out from there)
    bool on_window = false;                         // the pointer is over the window
    bool touch = false;                             // the last pointer message was a touch screen's
    float x = 0, y = 0;                             // the pointer, show units
    ControllerPart pressed = ControllerPart::none;  // a button pressed, clicked when let go on it
    bool dragging = false;                          // the seek bar, the left button down
    bool volume_dragging = false;
    bool drag_pending = false;  // a seek to drag_time is due at the next frame
    double drag_time = 0;
    bool touch_revealed = false;  // shown by a touch that has not yet been let go: its press only shows it
};

Controller c;

ControllerAction command_action(CommandKind kind, double value = 0)
{
    ControllerAction a;
    a.kind = ControllerAction::Kind::command;
    a.command = Command{kind, value};
    return a;
}

ControllerAction input_action(PlayerInput input)
{
    ControllerAction a;
    a.kind = ControllerAction::Kind::input;
    a.input = input;
    return a;
}

void show(double now)
{
    c.visible = true;
    c.moved_at = now;
}

// A finger leaves its last position behind when lifted; counting that as resting there would keep
// the controller up, so touch is left out.
bool pointer_on_controller() { return c.on_window && !c.touch && controller_hit(c.x, c.y) != ControllerPart::none; }

// A part's command when clicked.
ControllerAction click(ControllerPart part)
{
    switch (part) {
    case ControllerPart::play: return command_action(CommandKind::toggle_pause);
    case ControllerPart::mute: return command_action(CommandKind::mute);
    case ControllerPart::full_screen: return command_action(CommandKind::full_screen);
    default: return {};
    }
}

ControllerAction press(bool double_click, double duration)
{
    // While the controller is hidden its parts must not react, so the whole window counts as
    // picture.
    const ControllerPart part = c.visible ? controller_hit(c.x, c.y) : ControllerPart::none;
    switch (part) {
    case ControllerPart::seek_bar:
        c.dragging = true;
        c.drag_time = controller_time_at(c.x, duration);
        c.drag_pending = true;
        return {};
    case ControllerPart::volume:
        c.volume_dragging = true;
        return command_action(CommandKind::volume_to, controller_volume_at(c.x));
    case ControllerPart::play:
    case ControllerPart::mute:
    // Only remembered: the command runs on release, and only if the pointer is still on the same
    // part, so sliding off cancels it.
    case ControllerPart::full_screen: c.pressed = part; return {};
    case ControllerPart::band: return {};  // the controller's own ground: nothing, not even a double click
    case ControllerPart::none: break;
    }
    // The picture: a click does nothing, a double click is the pointer's own input.
    return double_click ? input_action(kInputLeftDouble) : ControllerAction{};
}

ControllerAction release()
{
    ControllerAction a;
    if (c.pressed != ControllerPart::none && controller_hit(c.x, c.y) == c.pressed)
        a = click(c.pressed);
    // If controller_frame has already taken the last place, nothing is pending and letting go does
    // not seek a second time.
    if (c.dragging && c.drag_pending) {
        // Let go: the seek to where it was let go, at once.
        c.drag_pending = false;
        a = command_action(CommandKind::seek_to, c.drag_time);
    }
    c.pressed = ControllerPart::none;
    c.dragging = false;
    c.volume_dragging = false;
    return a;
}

}  // namespace

const ControllerLayout& controller_layout()
{
    static const ControllerLayout layout = make_layout();
    return layout;
}

// The band is tested last because it contains the other parts. Rectangles leave out their right
// and lower edges, so at button height x = 62, where mute ends and the volume begins, belongs to
// the volume alone.
ControllerPart controller_hit(float x, float y)
{
    const ControllerLayout& l = controller_layout();
    if (l.seek_hit.contains(x, y))
        return ControllerPart::seek_bar;
    if (l.play.contains(x, y))
        return ControllerPart::play;
    if (l.mute.contains(x, y))
        return ControllerPart::mute;
    if (l.volume_hit.contains(x, y))
        return ControllerPart::volume;
    if (l.full_screen.contains(x, y))
        return ControllerPart::full_screen;
    if (l.band.contains(x, y))
        return ControllerPart::band;
    return ControllerPart::none;
}

double controller_time_at(float x, double duration)
{
    const ControllerRect& t = controller_layout().track;
    // With a duration of 193, x = 320 is (320 - 16) / 608 = 0.5 of the line, so 96.5 seconds.
    const double f = std::clamp((static_cast<double>(x) - t.x) / t.w, 0.0, 1.0);
    return f * duration;
}

float controller_x_of(double t, double duration)
{
    const ControllerRect& track = controller_layout().track;
    // A duration of 0 gives the left end instead of a division by zero.
    const double f = duration > 0 ? std::clamp(t / duration, 0.0, 1.0) : 0.0;
    return track.x + static_cast<float>(f) * track.w;
}

int controller_volume_at(float x)
{
    const ControllerRect& v = controller_layout().volume_track;
    return static_cast<int>(std::lround(std::clamp((x - v.x) / v.w, 0.0f, 1.0f) * 100.0f));
}

void controller_to_show(int x, int y, int client_w, int client_h, float* sx, float* sy)
{
    const RECT r = device_picture_rect(640, 480, client_w, client_h);
    // At least 1, so that an empty picture does not divide by zero. Points beside the picture come
    // out below 0 or beyond 640 by 480, where controller_hit finds no part.
    const float w = static_cast<float>(std::max<LONG>(1, r.right - r.left));
    const float h = static_cast<float>(std::max<LONG>(1, r.bottom - r.top));
    // The middle of the pixel the pointer is on.
    *sx = (static_cast<float>(x - r.left) + 0.5f) * kShowWidth / w;
    *sy = (static_cast<float>(y - r.top) + 0.5f) * kShowHeight / h;
}

ControllerAction controller_pointer(UINT message, WPARAM wparam, bool moved, bool touch, float x, float y, double now,
                                    double duration)
{
    // Handled before the position is stored, so the last one inside is kept. A drag under way
    // keeps the controller up while the pointer is outside.
    if (message == WM_MOUSELEAVE) {
        c.on_window = false;
        if (!c.dragging && !c.volume_dragging && c.visible) {
            c.visible = false;
            c.hidden_at = now;
        }
        return {};
    }
    c.on_window = true;
    c.touch = touch;
    c.x = x;
    c.y = y;
    switch (message) {
    case WM_MOUSEMOVE:
        if (c.dragging) {
            c.drag_time = controller_time_at(x, duration);
            c.drag_pending = true;
        }
        if (moved || touch) {
            // A touch may report a move before its press. Noting here that it revealed the
            // controller lets the press know, although visible is already true by then.
            if (!c.visible && touch)
                c.touch_revealed = true;
            show(now);
        }
        if (c.volume_dragging && (wparam & MK_LBUTTON))
            return command_action(CommandKind::volume_to, controller_volume_at(x));
        return {};
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
        if (touch && (c.touch_revealed || !c.visible)) {
            // A tap on a hidden controller shows it and does nothing else.
            c.touch_revealed = true;
            show(now);
            return {};
        }
        if (c.visible)
            c.moved_at = now;
        return press(message == WM_LBUTTONDBLCLK, duration);
    // Cleared on letting go, so that the next tap on the shown controller reaches its parts.
    case WM_LBUTTONUP: c.touch_revealed = false; return release();
    case WM_RBUTTONDOWN: return input_action(kInputRight);
    case WM_MOUSEWHEEL: {
        const int turn = GET_WHEEL_DELTA_WPARAM(wparam);
        if (turn == 0)
            return {};
        return input_action(turn > 0 ? kInputWheelUp : kInputWheelDown);
    }
    default: return {};
    }
}

ControllerAction controller_frame(double now)
{
    ControllerAction a;
    if (c.drag_pending) {
        c.drag_pending = false;
        a = command_action(CommandKind::seek_to, c.drag_time);
    }
    const double wait = c.touch ? kControllerTouchHideSeconds : kControllerHideSeconds;
    // Idle time alone is not enough: a drag, or a mouse resting on any part, the bare band
    // included, keeps it up.
    if (c.visible && now - c.moved_at >= wait && !c.dragging && !c.volume_dragging && !pointer_on_controller()) {
        c.visible = false;
        c.hidden_at = now;
    }
    return a;
}

ControllerView controller_view(double now, double duration)
{
    ControllerView v;
    // The fade runs from hidden_at: 0.1 s after hiding, the opacity is 1 - 0.1 / 0.25 = 0.6.
    if (c.visible)
        v.opacity = 1;
    else if (now - c.hidden_at < kControllerFadeSeconds)
        v.opacity = static_cast<float>(1.0 - (now - c.hidden_at) / kControllerFadeSeconds);
    if (v.opacity <= 0)
        return ControllerView{};
    v.hover = c.on_window && !c.touch ? controller_hit(c.x, c.y) : ControllerPart::none;
    v.dragging = c.dragging;
    v.pointer_x = c.x;
    // A drag keeps the preview even when the pointer strays above or below the bar; a controller
    // that is fading out shows none.
    v.preview = c.visible && (c.dragging || v.hover == ControllerPart::seek_bar);
    v.preview_time = controller_time_at(c.x, duration);
    v.have_drag_time = c.dragging;
    v.drag_time = c.drag_time;
    return v;
}

bool controller_visible() { return c.visible; }

void controller_reset() { c = Controller{}; }
