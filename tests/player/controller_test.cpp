// The on-screen controller without a window: its layout and hit-testing, the
// window's points in show units, and what pointer messages do over time.
#include <gtest/gtest.h>

#include <vector>

#include "player/controller.h"

namespace {

constexpr double kLength = 193.0;

float middle_x(const ControllerRect& r) { return r.x + r.w / 2; }
float middle_y(const ControllerRect& r) { return r.y + r.h / 2; }

TEST(PlayerControllerLayout, PartsSeekBarVolumeAndTheWindowsPoints)
{
    const ControllerLayout& l = controller_layout();
    const struct {
        float x, y;
        ControllerPart part;
    } points[] = {
        {320, 200, ControllerPart::none},
        {320, 10, ControllerPart::none},
        {middle_x(l.track), middle_y(l.track), ControllerPart::seek_bar},
        {l.track.x, middle_y(l.seek_hit), ControllerPart::seek_bar},
        {middle_x(l.play), middle_y(l.play), ControllerPart::play},
        {middle_x(l.mute), middle_y(l.mute), ControllerPart::mute},
        {middle_x(l.volume_hit), middle_y(l.volume_hit), ControllerPart::volume},
        {middle_x(l.full_screen), middle_y(l.full_screen), ControllerPart::full_screen},
        {400, 470, ControllerPart::band},
        {320, l.band.y - 1, ControllerPart::none},
    };
    for (const auto& p : points)
        EXPECT_EQ(controller_hit(p.x, p.y), p.part) << p.x << "," << p.y;
    // Every part lies within the band that keeps the controller up.
    for (const ControllerRect* r : {&l.seek_hit, &l.play, &l.mute, &l.volume_hit, &l.full_screen})
        EXPECT_TRUE(l.band.contains(r->x, r->y) && l.band.contains(r->x + r->w - 0.01f, r->y + r->h - 0.01f));
    EXPECT_LT(l.preview_bottom, l.seek_hit.y);

    // The seek bar from 0 to the end, clamped; and back.
    EXPECT_DOUBLE_EQ(controller_time_at(l.track.x, kLength), 0.0);
    EXPECT_DOUBLE_EQ(controller_time_at(l.track.x + l.track.w, kLength), kLength);
    EXPECT_DOUBLE_EQ(controller_time_at(0, kLength), 0.0);
    EXPECT_DOUBLE_EQ(controller_time_at(640, kLength), kLength);
    EXPECT_NEAR(controller_time_at(middle_x(l.track), kLength), kLength / 2, 1e-4);
    for (double t : {0.0, 12.5, 96.5, 190.0})
        EXPECT_NEAR(controller_time_at(controller_x_of(t, kLength), kLength), t, 1e-3);
    EXPECT_EQ(controller_volume_at(l.volume_track.x - 5), 0);
    EXPECT_EQ(controller_volume_at(l.volume_track.x + l.volume_track.w / 2), 50);
    EXPECT_EQ(controller_volume_at(l.volume_track.x + l.volume_track.w + 5), 100);

    // A window's pixels: the picture at its largest 4:3 size, centred (black bars beside or above it).
    const struct {
        int x, y, w, h;
        float sx, sy;
    } windows[] = {
        {0, 0, 640, 480, 0.5f, 0.5f},      {639, 479, 640, 480, 639.5f, 479.5f},
        {0, 0, 1280, 960, 0.25f, 0.25f},   {1279, 959, 1280, 960, 639.75f, 479.75f},
        {160, 0, 1600, 960, 0.25f, 0.25f},  // bars left and right: the picture from x = 160
        {0, 60, 1280, 1080, 0.25f, 0.25f},  // bars above and below: from y = 60
    };
    for (const auto& w : windows) {
        float sx = 0, sy = 0;
        controller_to_show(w.x, w.y, w.w, w.h, &sx, &sy);
        EXPECT_FLOAT_EQ(sx, w.sx) << w.x << "," << w.y << " of " << w.w << "x" << w.h;
        EXPECT_FLOAT_EQ(sy, w.sy) << w.x << "," << w.y << " of " << w.w << "x" << w.h;
    }
}

// Messages to the controller, as a person sends them.
struct Pointer {
    double now = 100;

    ControllerAction send(UINT message, float x, float y, bool moved = true, bool touch = false, WPARAM wparam = 0)
    {
        return controller_pointer(message, wparam, moved, touch, x, y, now, kLength);
    }
    ControllerAction frame() { return controller_frame(now); }
    void wait(double seconds)
    {
        // Frames go on meanwhile.
        for (double until = now + seconds; now < until;) {
            now += 1.0 / 60;
            frame();
        }
    }
};

bool is_command(const ControllerAction& a, CommandKind kind)
{
    return a.kind == ControllerAction::Kind::command && a.command.kind == kind;
}

TEST(PlayerControllerPointer, ShowsOnMovementHidesWhenStillButNotWhileOnIt)
{
    controller_reset();
    const ControllerLayout& l = controller_layout();
    Pointer p;
    // A window appearing under a still pointer, or resized under it: no movement, nothing shows.
    p.send(WM_MOUSEMOVE, 320, 200, false);
    p.wait(0.1);
    EXPECT_FALSE(controller_visible());
    EXPECT_EQ(controller_view(p.now, kLength).opacity, 0.0f);
    // Moved: it shows at once, and hides after a second and a half without movement.
    p.send(WM_MOUSEMOVE, 322, 201);
    EXPECT_TRUE(controller_visible());
    p.wait(kControllerHideSeconds - 0.1);
    EXPECT_TRUE(controller_visible());
    p.wait(0.2);
    EXPECT_FALSE(controller_visible());
    // Fading out for a moment, then nothing.
    EXPECT_GT(controller_view(p.now, kLength).opacity, 0.0f);
    p.wait(kControllerFadeSeconds);
    EXPECT_EQ(controller_view(p.now, kLength).opacity, 0.0f);

    // On the controller it stays, however long; off it, it goes; leaving the window hides it.
    p.send(WM_MOUSEMOVE, 400, 470);
    p.wait(10);
    EXPECT_TRUE(controller_visible());
    p.send(WM_MOUSEMOVE, 400, 200);
    p.wait(kControllerHideSeconds + 0.1);
    EXPECT_FALSE(controller_visible());
    p.send(WM_MOUSEMOVE, middle_x(l.track), middle_y(l.track));
    EXPECT_TRUE(controller_visible());
    const ControllerView v = controller_view(p.now, kLength);
    EXPECT_TRUE(v.preview);
    EXPECT_NEAR(v.preview_time, kLength / 2, 1e-3);
    p.send(WM_MOUSELEAVE, 0, 0);
    EXPECT_FALSE(controller_visible());
}

TEST(PlayerControllerPointer, ClicksDragsAndThePointersBoundInputs)
{
    controller_reset();
    const ControllerLayout& l = controller_layout();
    Pointer p;
    const float bar = middle_y(l.track);
    // Hidden, a press where the bar would be is a press on the picture: nothing.
    EXPECT_EQ(p.send(WM_LBUTTONDOWN, 300, bar, false).kind, ControllerAction::Kind::none);
    p.send(WM_LBUTTONUP, 300, bar, false);
    EXPECT_EQ(p.frame().kind, ControllerAction::Kind::none);

    // Shown: a press on the bar seeks there at the next frame; a drag seeks
    // at most once a frame, to where the pointer is at that frame.
    p.send(WM_MOUSEMOVE, 100, bar);
    EXPECT_EQ(p.send(WM_LBUTTONDOWN, 100, bar).kind, ControllerAction::Kind::none);
    ControllerAction seek = p.frame();
    ASSERT_TRUE(is_command(seek, CommandKind::seek_to));
    EXPECT_DOUBLE_EQ(seek.command.value, controller_time_at(100, kLength));
    EXPECT_EQ(p.frame().kind, ControllerAction::Kind::none);
    for (float x : {150.0f, 200.0f, 250.0f})
        p.send(WM_MOUSEMOVE, x, bar + 30, true, false, MK_LBUTTON);  // off the bar: the drag holds it
    seek = p.frame();
    ASSERT_TRUE(is_command(seek, CommandKind::seek_to));
    EXPECT_DOUBLE_EQ(seek.command.value, controller_time_at(250, kLength));
    EXPECT_TRUE(controller_view(p.now, kLength).dragging);
    p.wait(5);
    EXPECT_TRUE(controller_visible()) << "hidden during a drag";
    // Let go after a move: the seek there at once, not a frame later (a key right after sees it done).
    p.send(WM_MOUSEMOVE, 300, bar, true, false, MK_LBUTTON);
    seek = p.send(WM_LBUTTONUP, 300, bar);
    ASSERT_TRUE(is_command(seek, CommandKind::seek_to));
    EXPECT_DOUBLE_EQ(seek.command.value, controller_time_at(300, kLength));
    EXPECT_FALSE(controller_view(p.now, kLength).dragging);
    EXPECT_EQ(p.frame().kind, ControllerAction::Kind::none);

    // Buttons click when let go on them; not when the pointer left them.
    const struct {
        const ControllerRect* r;
        CommandKind kind;
    } buttons[] = {
        {&l.play, CommandKind::toggle_pause}, {&l.mute, CommandKind::mute}, {&l.full_screen, CommandKind::full_screen}};
    for (const auto& b : buttons) {
        p.send(WM_MOUSEMOVE, middle_x(*b.r), middle_y(*b.r));
        EXPECT_EQ(p.send(WM_LBUTTONDOWN, middle_x(*b.r), middle_y(*b.r)).kind, ControllerAction::Kind::none);
        EXPECT_TRUE(is_command(p.send(WM_LBUTTONUP, middle_x(*b.r), middle_y(*b.r)), b.kind));
        p.send(WM_LBUTTONDOWN, middle_x(*b.r), middle_y(*b.r));
        p.send(WM_MOUSEMOVE, 320, 200);
        EXPECT_EQ(p.send(WM_LBUTTONUP, 320, 200).kind, ControllerAction::Kind::none);
    }
    // The volume: set where pressed, and followed while held.
    p.send(WM_MOUSEMOVE, middle_x(l.volume_hit), middle_y(l.volume_hit));
    ControllerAction volume = p.send(WM_LBUTTONDOWN, l.volume_track.x + l.volume_track.w / 4, middle_y(l.volume_hit));
    ASSERT_TRUE(is_command(volume, CommandKind::volume_to));
    EXPECT_EQ(volume.command.value, 25);
    volume = p.send(WM_MOUSEMOVE, l.volume_track.x + l.volume_track.w, 300, true, false, MK_LBUTTON);
    ASSERT_TRUE(is_command(volume, CommandKind::volume_to));
    EXPECT_EQ(volume.command.value, 100);
    p.send(WM_LBUTTONUP, 0, 300);

    // The picture: a click nothing, a double click, a right click and the wheel their bound inputs.
    p.send(WM_MOUSEMOVE, 320, 200);
    EXPECT_EQ(p.send(WM_LBUTTONDOWN, 320, 200).kind, ControllerAction::Kind::none);
    p.send(WM_LBUTTONUP, 320, 200);
    const ControllerAction twice = p.send(WM_LBUTTONDBLCLK, 320, 200);
    EXPECT_EQ(twice.kind, ControllerAction::Kind::input);
    EXPECT_EQ(twice.input, kInputLeftDouble);
    p.send(WM_LBUTTONUP, 320, 200);
    EXPECT_EQ(p.send(WM_LBUTTONDBLCLK, 400, 470).kind, ControllerAction::Kind::none) << "the band is not the picture";
    p.send(WM_LBUTTONUP, 400, 470);
    EXPECT_EQ(p.send(WM_RBUTTONDOWN, 320, 200).input, kInputRight);
    EXPECT_EQ(p.send(WM_MOUSEWHEEL, 320, 200, false, false, WPARAM{WHEEL_DELTA} << 16).input, kInputWheelUp);
    EXPECT_EQ(p.send(WM_MOUSEWHEEL, 320, 200, false, false, static_cast<WPARAM>(0xFF88) << 16).input, kInputWheelDown);
}

TEST(PlayerControllerPointer, ATapOnAHiddenControllerOnlyShowsIt)
{
    controller_reset();
    const ControllerLayout& l = controller_layout();
    Pointer p;
    const float x = middle_x(l.play), y = middle_y(l.play);
    // A tap: the touch screen's move, press and release.
    p.send(WM_MOUSEMOVE, x, y, true, true);
    EXPECT_TRUE(controller_visible());
    p.send(WM_LBUTTONDOWN, x, y, false, true);
    EXPECT_EQ(p.send(WM_LBUTTONUP, x, y, false, true).kind, ControllerAction::Kind::none);
    // The next tap works the button.
    p.send(WM_MOUSEMOVE, x, y, true, true);
    p.send(WM_LBUTTONDOWN, x, y, false, true);
    EXPECT_TRUE(is_command(p.send(WM_LBUTTONUP, x, y, false, true), CommandKind::toggle_pause));
    // A finger does not hover: the controller hides after a while even where it was tapped.
    p.wait(kControllerTouchHideSeconds + 0.1);
    EXPECT_FALSE(controller_visible());
}

}  // namespace
