// The named blend modes set exactly their render states, in order, also into
// a state block being recorded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "device/blend.h"
#include "support/fake_device.h"

namespace {

// Runs blend_set on a fake device that logs its calls, once directly and once while a state block
// records, and compares each log, render state number and value, in exact order.
TEST(BlendModes, EachModeSetsItsStates)
{
    struct Case {
        BlendMode mode;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {BlendMode::opaque, {"rs 27=0"}},
        {BlendMode::alpha, {"rs 19=5", "rs 20=6", "rs 27=1"}},
        {BlendMode::add, {"rs 19=2", "rs 20=2", "rs 27=1"}},
        {BlendMode::alpha_add, {"rs 19=5", "rs 20=2", "rs 27=1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        // A new device for each case, so its log starts empty.
        fake::Device device;
        blend_set(&device, c.mode);
        EXPECT_EQ(device.calls, c.calls);

        ASSERT_EQ(device.BeginStateBlock(), D3D_OK);
        blend_set(&device, c.mode);
        IDirect3DStateBlock9* block = nullptr;
        ASSERT_EQ(device.EndStateBlock(&block), D3D_OK);
        EXPECT_EQ(device.state_blocks.at(0)->calls, c.calls) << "recorded into the block";
        // The log still holds the first blend_set alone; calls made while recording went to the
        // block.
        EXPECT_EQ(device.calls, c.calls) << "not applied while recording";
        block->Release();
    }
}

}  // namespace
