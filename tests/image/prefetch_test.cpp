// The picture prefetch on its own: what the worker hands over, what it leaves
// to the caller, how much waits, and stopping it at any moment.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "data/data.h"
#include "codec/image_decode.h"
#include "image/prefetch.h"
#include "image_fixture.h"

namespace {

// A 640×480 opaque picture that differs from pattern_picture() and from the others of its seed.
Picture seeded_picture(int width, int height, unsigned seed, bool alpha)
{
    // Starts from a blank picture so that width, height and pixel count agree, then overwrites
    // each pixel in place.
    Picture p = solid_picture(width, height, 0);
    // The seed sets the whole sequence: unsigned arithmetic wraps, so the same seed and size give
    // the same pixels on each run, and no expected pictures need to be stored.
    std::uint32_t state = seed * 2654435761u + 12345u;
    for (std::uint32_t& px : p.pixels) {
        state = state * 1664525u + 1013904223u;
        // The upper 24 bits of the state become the colour. With alpha the low 8 bits become the
        // top byte, so state 0x11223344 gives the pixel 0x44112233; without alpha the top byte is
        // 0xFF.
        px = (state >> 8) | (alpha ? ((state & 0xFFu) << 24) : 0xFF000000u);
    }
    return p;
}

// What texture_load makes of a file before the device: decoded and, for a
// full-screen picture, scaled to 640 × 480.
DecodedImage decode_file(const std::string& name, int full_screen)
{
    // The path is relative, so enter_temp_data_dir must have run first. The bytes are decoded
    // directly here, which keeps the expected picture independent of the prefetch being tested.
    std::ifstream in("data/" + name, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    DecodedImage image;
    EXPECT_TRUE(image_decode(bytes.data(), bytes.size(), image)) << name;
    // A 50×30 picture asked for as full screen is scaled, while a 640×480 one keeps its decoded
    // pixels. The result goes to a separate vector because the source pixels are still being read;
    // has_alpha stays as the decoder set it.
    if (full_screen && (image.width != 640 || image.height != 480)) {
        std::vector<std::uint32_t> scaled;
        image_resample(image, 640, 480, scaled);
        image.pixels = scaled;
        image.width = 640;
        image.height = 480;
    }
    return image;
}

// Waits (at most ten seconds) until `waiting` pictures are decoded and waiting.
bool wait_for_waiting(std::size_t waiting)
{
    // 2000 polls of 5 ms make the ten seconds. The count must match exactly, so this serves both
    // for a queue filling up and for one that has dropped, and a surplus does not end the wait.
    for (int i = 0; i < 2000; ++i) {
        if (texture_prefetch_counts().waiting == waiting)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
}

// Runs the prefetch against one set of files written for the whole suite. Tests add files of their
// own under other names, so big0 to big9, small and bad stay as written here.
class Prefetch : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        enter_temp_data_dir();
        data_set_sources(nullptr, nullptr);
        // The loop number is the seed, so the ten pictures have the same size but different
        // pixels.
        for (int i = 0; i < 10; ++i)
            write_png("big" + std::to_string(i) + ".png", seeded_picture(640, 480, static_cast<unsigned>(i), false));
        write_png("small.png", seeded_picture(50, 30, 77, true));
        // Begins with the first four bytes of a PNG signature and then breaks off into text, so
        // the file exists and can be opened but does not decode.
        std::FILE* f = std::fopen("data/bad.png", "wb");
        std::fputs("\x89PNG not really", f);
        std::fclose(f);
    }
    // Runs after a failed ASSERT too, so no worker or waiting picture is carried into the next
    // test. Tests that have already stopped the prefetch, or never started one, come through here
    // as well.
    void TearDown() override { texture_prefetch_stop(); }

    static void start(const std::vector<PrefetchPicture>& list) { texture_prefetch_start(list.data(), list.size()); }
    // Starts a prefetch of big0.png to big<count - 1>.png; their names stay in `names`.
    void start_big(int count)
    {
        for (int i = 0; i < count; ++i)
            names.push_back("big" + std::to_string(i) + ".png");
        // Pointers are taken in a second loop, once `names` is full: another push_back could move
        // the strings and leave earlier c_str() pointers dangling.
        std::vector<PrefetchPicture> list;
        for (const std::string& n : names)
            list.push_back({n.c_str(), 0});
        start(list);
    }
    // A member rather than a local of start_big, because the list entries hold bare pointers into
    // these strings and the test goes on using them after start_big returns.
    std::vector<std::string> names;
};

TEST_F(Prefetch, HandsOverEachPictureAsTheLoadWouldDecodeIt)
{
    write_png("gone0.png", pattern_picture());
    write_png("gone1.png", seeded_picture(50, 30, 5, true));
    write_png("gone2.png", seeded_picture(50, 30, 6, true));
    write_png("gone3.png", seeded_picture(640, 480, 7, false));
    // Covers both forms with both sizes: gone2 is the one that must be scaled, while gone3 is
    // asked for as full screen but already has the right size.
    const std::vector<PrefetchPicture> list = {{"gone0.png", 0}, {"gone1.png", 0}, {"gone2.png", 1}, {"gone3.png", 1}};
    // Decoded before the start and before the files are removed, since decode_file needs them on
    // disk.
    std::vector<DecodedImage> expected;
    for (const PrefetchPicture& p : list)
        expected.push_back(decode_file(p.name, p.full_screen));
    start(list);
    ASSERT_TRUE(wait_for_waiting(list.size()));
    // From here on only the worker's copies can answer.
    for (const PrefetchPicture& p : list)
        std::filesystem::remove(std::string("data/") + p.name);
    for (std::size_t i = 0; i < list.size(); ++i) {
        DecodedImage image;
        ASSERT_TRUE(texture_prefetch_take(list[i].name, list[i].full_screen, image)) << list[i].name;
        EXPECT_EQ(image.width, expected[i].width) << list[i].name;
        EXPECT_EQ(image.height, expected[i].height) << list[i].name;
        EXPECT_EQ(image.has_alpha, expected[i].has_alpha) << list[i].name;
        EXPECT_TRUE(image.pixels == expected[i].pixels) << list[i].name;
    }
    EXPECT_FALSE(texture_prefetch_counts().running) << "the last take ends the prefetch";
}

TEST_F(Prefetch, MissingAndDamagedPicturesAreLeftToTheCallerAndNotRecorded)
{
    // Loading a picture that is not in the list makes it the last recorded request. If the
    // worker's own reads were recorded, the check at the end would find one of the listed names
    // instead.
    MemFile* marker = data_load("small.png");  // the request the worker must leave alone
    ASSERT_NE(marker, nullptr);
    mem_close(marker);
    struct Take {
        const char* name;
        int full_screen;
        bool taken;
    };
    // Good pictures stand at both ends, so big1 can be waiting only if the worker went on past the
    // missing and the damaged entries. bad.png appears in both forms because a take matches the
    // name and the form together.
    const Take takes[] = {{"big0.png", 0, true},
                          {"missing.png", 0, false},
                          {"bad.png", 0, false},
                          {"bad.png", 1, false},
                          {"big1.png", 1, true}};
    std::vector<PrefetchPicture> list;
    for (const Take& t : takes)
        list.push_back({t.name, t.full_screen});
    start(list);
    ASSERT_TRUE(wait_for_waiting(2));  // the worker has been through all five
    for (const Take& t : takes) {
        // A new image for each take, so an empty pixel vector shows that a refused take wrote no
        // pixels.
        DecodedImage image;
        EXPECT_EQ(texture_prefetch_take(t.name, t.full_screen, image), t.taken) << t.name << " " << t.full_screen;
        EXPECT_EQ(image.pixels.empty(), !t.taken) << t.name << " " << t.full_screen;
    }
    // Read after all the takes, so it covers the refused ones too: neither the worker nor a take
    // may have replaced the marker.
    DataRequest request = data_last_request();
    EXPECT_STREQ(request.name, "small.png");
    EXPECT_TRUE(request.found);
}

TEST_F(Prefetch, OnlyAFewPicturesWaitAtATime)
{
    start_big(10);
    ASSERT_TRUE(wait_for_waiting(PREFETCH_MAX_WAITING));
    // Reaching the limit does not show that the worker stops there. The pause gives it time to go
    // past before the counts are read again.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    PrefetchCounts counts = texture_prefetch_counts();
    EXPECT_EQ(counts.waiting, PREFETCH_MAX_WAITING) << "the worker holds off while the limit is reached";
    EXPECT_EQ(counts.waiting_bytes, PREFETCH_MAX_WAITING * 640 * 480 * 4);
    EXPECT_LE(counts.waiting_bytes, PREFETCH_MAX_BYTES);
    // Each take lets the worker go on by one.
    for (std::size_t i = 0; i < names.size(); ++i) {
        // Near the end the list runs out before the limit does: with ten names and i = 8, two
        // pictures are left, so the expected count is 2 at most.
        ASSERT_TRUE(wait_for_waiting(std::min(PREFETCH_MAX_WAITING, names.size() - i))) << names[i];
        DecodedImage image;
        EXPECT_TRUE(texture_prefetch_take(names[i].c_str(), 0, image)) << names[i];
    }
}

TEST_F(Prefetch, TakingOutOfOrderDropsWhatWasPassedOver)
{
    start({{"big0.png", 0}, {"big1.png", 0}, {"big2.png", 0}, {"big3.png", 0}});
    ASSERT_TRUE(wait_for_waiting(4));
    // One image serves all the takes of this test, as their results are judged by the return value
    // and the counts.
    DecodedImage image;
    EXPECT_FALSE(texture_prefetch_take("small.png", 0, image)) << "not in the list";
    EXPECT_FALSE(texture_prefetch_take("big2.png", 1, image)) << "in the list in the other form";
    EXPECT_EQ(texture_prefetch_counts().waiting, 4u) << "names not in the list pass nothing over";
    // Of the four waiting, big2 is handed over and the two before it are freed, which leaves big3
    // alone: 640 × 480 × 4 = 1228800 bytes.
    EXPECT_TRUE(texture_prefetch_take("big2.png", 0, image));
    EXPECT_EQ(texture_prefetch_counts().waiting, 1u) << "big0 and big1 were passed over and freed";
    EXPECT_EQ(texture_prefetch_counts().waiting_bytes, 640u * 480 * 4);
    EXPECT_FALSE(texture_prefetch_take("big0.png", 0, image)) << "behind the last take";
    // big3 is the last entry of the list, so taking it ends the prefetch although big0 and big1
    // were never handed over.
    EXPECT_TRUE(texture_prefetch_take("big3.png", 0, image));
    EXPECT_FALSE(texture_prefetch_counts().running);
}

TEST_F(Prefetch, APictureTheWorkerHasNotStartedIsLeftToTheCaller)
{
    start_big(9);
    ASSERT_TRUE(wait_for_waiting(PREFETCH_MAX_WAITING));  // the worker is held before big6
    DecodedImage image;
    // The take has to answer at once with false. Waiting for the worker would hang here, since the
    // worker is itself held back until pictures are taken or passed over.
    EXPECT_FALSE(texture_prefetch_take("big7.png", 0, image));
    EXPECT_TRUE(image.pixels.empty());
    // big0 to big6 are passed over; the worker skips big7 and goes on with big8.
    ASSERT_TRUE(wait_for_waiting(1));
    // Taking the last entry ends the prefetch even though most of the list was skipped.
    ASSERT_TRUE(texture_prefetch_take("big8.png", 0, image));
    EXPECT_EQ(image.width, 640u);
    EXPECT_FALSE(texture_prefetch_counts().running);
    EXPECT_EQ(texture_prefetch_counts().waiting, 0u);
}

TEST_F(Prefetch, StoppingAtAnyMomentReturnsAndFreesEverything)
{
    std::vector<PrefetchPicture> list;
    for (int i = 0; i < 10; ++i)
        names.push_back("big" + std::to_string(i) + ".png");
    for (const std::string& n : names)
        list.push_back({n.c_str(), 1});
    // The pauses aim at different moments, from a worker that has hardly begun to one with
    // pictures decoded. Each round starts the same list again, so a start after a stop is tested
    // as well.
    for (int pause_ms : {0, 1, 20, 200}) {
        start(list);
        std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
        texture_prefetch_stop();
        PrefetchCounts counts = texture_prefetch_counts();
        EXPECT_FALSE(counts.running) << pause_ms;
        EXPECT_EQ(counts.waiting, 0u) << pause_ms;
        DecodedImage image;
        // big0 was in the list and may have been decoded, but after a stop it must no longer be
        // handed out.
        EXPECT_FALSE(texture_prefetch_take("big0.png", 1, image)) << pause_ms;
    }
    // Stopping a worker that is held back by the pictures waiting.
    start(list);
    ASSERT_TRUE(wait_for_waiting(PREFETCH_MAX_WAITING));
    texture_prefetch_stop();
    EXPECT_FALSE(texture_prefetch_counts().running);
    // A new start stops the one before it.
    start(list);
    ASSERT_TRUE(wait_for_waiting(2));
    // Called without a stop in between. The count of 1 can then come only from the new list, whose
    // single picture is small.png.
    start({{"small.png", 0}});
    ASSERT_TRUE(wait_for_waiting(1));
    DecodedImage image;
    // big0 belonged to the replaced list. It is not in the new one, so this take passes nothing
    // over and small.png is still there for the next line.
    EXPECT_FALSE(texture_prefetch_take("big0.png", 1, image));
    EXPECT_TRUE(texture_prefetch_take("small.png", 0, image));
    EXPECT_EQ(image.width, 50u);
}

TEST_F(Prefetch, NothingStartedOrAnEmptyListTakesNothing)
{
    DecodedImage image;
    EXPECT_FALSE(texture_prefetch_take("big0.png", 0, image));
    // The vector is empty, so the start gets a count of zero and a data() pointer that may be
    // null.
    start({});
    EXPECT_FALSE(texture_prefetch_counts().running);
    EXPECT_FALSE(texture_prefetch_take("big0.png", 0, image));
    // A null name must be refused without being read, here with no prefetch running.
    EXPECT_FALSE(texture_prefetch_take(nullptr, 0, image));
}

}  // namespace
