// Data files: the archive first, then the data directory; memory streams.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "data/data.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Checks file loading against real files on disk and the in-memory stream calls against hand-made
// buffers. The DataLoad fixture gives each test a working directory of its own, because data_load
// finds data.dat and data/ relative to it; write_file and make_archive lay the files out there,
// and load turns the result into plain bytes plus a found flag. The MemFile tests touch no files:
// mem_of builds a stream, the test places pos, makes a call and checks the result and the new
// position. The working directory belongs to the whole process, so DataLoad tests have to run one
// after another.
Bytes bytes_of(const char* s) { return Bytes(s, s + std::strlen(s)); }

// Replaces a file that is already there, since opening for output truncates it; the tests rely on
// this to swap one data.dat for another.
void write_file(const fs::path& p, const Bytes& b)
{
    // A bare name such as data.dat has an empty parent path, and create_directories cannot make a
    // folder from that.
    if (p.has_parent_path())
        fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// Runs each test in a fresh working directory with its own data.dat and data/.
class DataLoad : public ::testing::Test {
protected:
    // The old directory is read before the change to the new one, otherwise TearDown would have
    // nothing to go back to.
    void SetUp() override
    {
        old_ = fs::current_path();
        // The process id keeps test programs running at the same time apart, the test name keeps
        // the tests of one run apart.
        dir_ = fs::temp_directory_path() / ("skumring_data_" + std::to_string(::getpid()) + "_" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids come round again, so a run that was killed may have left files under this
        // very name; they would count as this test's data.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::current_path(dir_);
    }
    void TearDown() override
    {
        // Leaves the folder before deleting it, so the process does not stay in a directory that
        // is gone.
        fs::current_path(old_);
        fs::remove_all(dir_);
    }
    static void make_archive(const std::vector<RarWriterFile>& files, bool store = false)
    {
        RarWriterOptions o;
        o.store = store;
        write_file("data.dat", rar_writer_build(files, o));
    }
    // An empty file and a missing one both give empty bytes; only *found tells them apart. The
    // bytes are copied before the stream is closed, so the caller holds no pointer into it.
    static Bytes load(const char* name, bool* found)
    {
        MemFile* f = data_load(name);
        *found = f != nullptr;
        if (!f)
            return {};
        EXPECT_EQ(f->pos, 0u);
        Bytes b(f->bytes, f->bytes + f->size);
        EXPECT_EQ(mem_close(f), 0);
        return b;
    }
    fs::path old_, dir_;
};

// The text both.txt returns shows which place answered, as the archive and the directory hold
// different contents under that name.
TEST_F(DataLoad, ArchiveComesFirstThenTheDirectory)
{
    // Compared whole, so an entry that comes out short or cut fails.
    Bytes long_text(20000, 'q');
    make_archive({{"both.txt", bytes_of("from the archive")},
                  {"skjerm_rom/skjerm_rom.krs", bytes_of("KRS0 scene")},
                  {"long.txt", long_text}});
    write_file("data/both.txt", bytes_of("from the directory"));
    write_file("data/only_dir.txt", bytes_of("directory only"));
    write_file("data/empty.bin", {});

    struct Case {
        const char* name;
        bool found;
        const char* content;  // null: long_text
    };
    // Three of the names are spellings of one archive entry: other case, backslash and underscore
    // for the slash. The directory has no such file, so only the archive's own name matching can
    // find it. The last two cases have equal content and differ in found alone.
    const Case cases[] = {
        {"both.txt", true, "from the archive"},
        {"only_dir.txt", true, "directory only"},
        {"SKJERM_ROM/SKJERM_ROM.KRS", true, "KRS0 scene"},
        {"skjerm_rom\\skjerm_rom.krs", true, "KRS0 scene"},
        {"skjerm_rom_skjerm_rom.krs", true, "KRS0 scene"},
        {"long.txt", true, nullptr},
        {"empty.bin", true, ""},
        {"missing.txt", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        bool found = false;
        Bytes b = load(c.name, &found);
        ASSERT_EQ(found, c.found);
        EXPECT_EQ(b, c.content ? bytes_of(c.content) : long_text);
    }
}

// One name is loaded over and over while data.dat gets worse: absent, not an archive, then a real
// archive with a bad entry. The directory's copy has to answer each time, until it is removed too.
TEST_F(DataLoad, DamagedOrMissingArchiveFallsBackToTheDirectory)
{
    write_file("data/a.txt", bytes_of("directory a"));
    bool found = false;
    // No archive at all.
    EXPECT_EQ(load("a.txt", &found), bytes_of("directory a"));
    // Not an archive.
    write_file("data.dat", bytes_of("this is no archive"));
    EXPECT_EQ(load("a.txt", &found), bytes_of("directory a"));
    // The entry's bytes are damaged: its CRC fails.
    make_archive({{"a.txt", bytes_of("archive a, stored")}}, true);
    {
        // Opened for reading as well as writing, because output alone would empty the archive.
        std::fstream f("data.dat", std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(-10, std::ios::end);  // inside the data, before the end block
        // The entry's text has no '#', so whichever of its letters this lands on, the data
        // changes.
        f.put('#');
    }
    EXPECT_EQ(load("a.txt", &found), bytes_of("directory a"));
    // Damaged and absent from the directory: none.
    fs::remove("data/a.txt");
    load("a.txt", &found);
    EXPECT_FALSE(found);
}

// The archive of large pictures comes first for pictures, each name falling
// back to data.dat and the folder; data_load never looks there; unset (or
// damaged) it changes nothing.
TEST_F(DataLoad, PicturesComeFromThePictureArchiveFirst)
{
    // Only both.png exists in two places, with different text. Every other name lies in one place,
    // so the content shows which source was used.
    make_archive({{"both.png", bytes_of("small both")}, {"small.png", bytes_of("small only")}});
    write_file("data/folder.png", bytes_of("folder only"));
    RarWriterOptions o;
    write_file("large.dat",
               rar_writer_build({{"both.png", bytes_of("large both")}, {"large.png", bytes_of("large only")}}, o));
    write_file("broken.dat", bytes_of("this is no archive"));

    struct Case {
        const char* picture_archive;
        const char* name;
        const char* content;  // null: not found
        bool large;
    };
    // Null and an empty name both mean no picture archive. A file that is no archive and a name
    // that does not exist must act the same way, with both.png then coming from data.dat.
    const Case cases[] = {
        {"large.dat", "both.png", "large both", true},
        {"large.dat", "BOTH.PNG", "large both", true},
        {"large.dat", "large.png", "large only", true},
        {"large.dat", "small.png", "small only", false},
        {"large.dat", "folder.png", "folder only", false},
        {"large.dat", "none.png", nullptr, false},
        {"", "both.png", "small both", false},
        {nullptr, "large.png", nullptr, false},
        {"broken.dat", "both.png", "small both", false},
        {"missing.dat", "both.png", "small both", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.picture_archive ? c.picture_archive : "(null)") + " " + c.name);
        data_set_picture_archive(c.picture_archive);
        EXPECT_EQ(data_sources().picture_archive, c.picture_archive ? c.picture_archive : "");
        // Starts as the opposite of what is expected, so a call that leaves the flag unwritten
        // fails. This holds for names that are not found too: the flag must still become false.
        bool large = !c.large;
        MemFile* f = data_load_picture(c.name, &large);
        ASSERT_EQ(f != nullptr, c.content != nullptr);
        EXPECT_EQ(data_last_request().found, c.content != nullptr);
        // The name is kept as it was asked for, so BOTH.PNG stays in capitals although it matched
        // both.png.
        EXPECT_STREQ(data_last_request().name, c.name);
        EXPECT_EQ(large, c.large);
        if (f) {
            EXPECT_EQ(Bytes(f->bytes, f->bytes + f->size), bytes_of(c.content));
            mem_close(f);
        }
        // The same from another thread's copy of the sources.
        large = !c.large;
        f = data_load_picture_from(data_sources(), c.name, &large);
        EXPECT_EQ(f != nullptr, c.content != nullptr);
        EXPECT_EQ(large, c.large);
        // May be null here, which mem_close accepts.
        mem_close(f);
    }
    // Everything else never looks in the picture archive.
    data_set_picture_archive("large.dat");
    bool found = true;
    load("large.png", &found);
    EXPECT_FALSE(found);
    EXPECT_EQ(load("both.png", &found), bytes_of("small both"));
    // Unset again, so that later tests in this process start without a picture archive.
    data_set_picture_archive(nullptr);
}

// A name of 250 characters still works and one of 251 does not. The longer name is the existing
// one plus a letter, so cutting it to fit would wrongly find the file.
TEST_F(DataLoad, NamesTooLongForThePathFindNothingInTheDirectory)
{
    std::string name(250, 'n');
    write_file("data/" + name, bytes_of("x"));
    bool found = false;
    load(name.c_str(), &found);
    EXPECT_TRUE(found);
    load((name + "n").c_str(), &found);
    EXPECT_FALSE(found);
}

// A MemFile over given bytes, as data_load makes them.
MemFile* mem_of(const Bytes& b)
{
    // calloc also sets pos to 0, the start of the data.
    auto* f = static_cast<MemFile*>(std::calloc(1, sizeof(MemFile)));
    f->size = static_cast<std::uint32_t>(b.size());
    // One byte is asked for even when there is no data, since malloc(0) may return null.
    f->bytes = static_cast<unsigned char*>(std::malloc(b.size() ? b.size() : 1));
    if (!b.empty())
        std::memcpy(f->bytes, b.data(), b.size());
    return f;
}

// The count returned is the number of whole elements that fit, and pos moves by just those. With
// 10 bytes and elements of 4, 10 / 4 gives 2, so pos ends at 8 and the last 2 bytes stay unread.
TEST(MemFile, ReadsWholeElementsOnly)
{
    struct Case {
        std::uint32_t pos;
        std::size_t element, count;
        std::size_t result;
        std::uint32_t pos_after;
    };
    // Ten bytes.
    const Case cases[] = {
        {0, 4, 3, 2, 8},     // 10 bytes left: two 4-byte elements, pos 2 before the end
        {0, 1, 10, 10, 10},  // exactly all
        {0, 1, 11, 10, 10},  // one more than there is
        {0, 10, 1, 1, 10},
        {0, 11, 1, 0, 0},                     // a partial element is never copied
        {3, 2, 0, 0, 3},                      // n = 0
        {10, 1, 1, 0, 10},                    // at the end
        {25, 1, 1, 0, 25},                    // past the end
        {0xFFFFFFFEu, 1, 1, 0, 0xFFFFFFFEu},  // before the start (wrapped)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pos << " " << c.element << "x" << c.count);
        MemFile* f = mem_of(bytes_of("0123456789"));
        f->pos = c.pos;
        // Larger than the longest copy of 10 bytes, and filled with a value that is no digit, so a
        // byte written too far is seen.
        unsigned char out[64];
        std::memset(out, 0xAA, sizeof out);
        EXPECT_EQ(mem_read(out, c.element, c.count, f), c.result);
        EXPECT_EQ(f->pos, c.pos_after);
        std::size_t copied = c.result * c.element;
        // Where nothing was read, pos can be 25 or 0xFFFFFFFE, far outside the literal, so index 0
        // is used and zero bytes are compared.
        EXPECT_EQ(std::memcmp(out, &"0123456789"[c.result ? c.pos : 0], copied), 0);
        EXPECT_EQ(out[copied], 0xAA);  // the rest is untouched
        mem_close(f);
    }
}

// Even with no data, mem_read_string returns an allocated empty string, not null, and the caller
// frees it.
TEST(MemFile, EmptyFileReadsNothing)
{
    MemFile* f = mem_of({});
    unsigned char out[4] = {9, 9, 9, 9};
    EXPECT_EQ(mem_read(out, 1, 4, f), 0u);
    EXPECT_EQ(mem_read(out, 4, 1, f), 0u);
    EXPECT_EQ(out[0], 9);
    char* s = mem_read_string(f);
    EXPECT_STREQ(s, "");
    std::free(s);
    EXPECT_EQ(mem_close(f), 0);
}

// Origins 0, 1 and 2 count from the start, the current position and the end: offset -4 from the
// end of 10 bytes gives 6. Sums wrap at 32 bits, so 2 - 5 gives 0xFFFFFFFD. The result is 0 even
// for an origin that is ignored.
TEST(MemFile, SeekAndTell)
{
    struct Case {
        std::uint32_t pos;
        std::int64_t offset;
        int origin;
        std::uint32_t pos_after;
    };
    const Case cases[] = {
        {5, 3, 0, 3},
        {5, 3, 1, 8},
        {5, -2, 1, 3},
        {5, 0, 2, 10},
        {5, -4, 2, 6},
        {5, 20, 0, 20},  // not limited to the data
        {5, 3, 7, 5},
        {5, 3, -1, 5},             // unknown origins change nothing
        {5, 0x100000003ll, 0, 3},  // only the low 32 bits count
        {2, -5, 1, 0xFFFFFFFDu},   // before the start
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.pos << " " << c.offset << " " << c.origin);
        MemFile* f = mem_of(bytes_of("0123456789"));
        f->pos = c.pos;
        EXPECT_EQ(mem_seek(f, c.offset, c.origin), 0);
        EXPECT_EQ(f->pos, c.pos_after);
        // The position is widened as an unsigned number: where long has 64 bits, 0xFFFFFFFD reads
        // as 4294967293 and not as -3.
        EXPECT_EQ(mem_tell(f), static_cast<long>(c.pos_after));
        mem_close(f);
    }
}

// Going back 1 from position 0 wraps to 0xFFFFFFFF, which as an unsigned number lies beyond the 3
// bytes, so both readers find nothing left.
TEST(MemFile, BeforeTheStartReadsNothing)
{
    MemFile* f = mem_of(bytes_of("abc"));
    mem_seek(f, -1, 1);
    unsigned char out = 7;
    EXPECT_EQ(mem_read(&out, 1, 1, f), 0u);
    EXPECT_EQ(out, 7);
    char* s = mem_read_string(f);
    EXPECT_STREQ(s, "");
    std::free(s);
    mem_close(f);
}

TEST(MemFile, Strings)
{
    // bytes_of would stop at the first zero, so the array is passed with its full size, inner
    // zeros included.
    const char data[] = {'a', 'b', 0, 'c', 0, 'x', 'y'};
    MemFile* f = mem_of(Bytes(data, data + sizeof data));
    struct Step {
        const char* text;
        std::uint32_t pos_after;
    };
    // ab, c, then the unterminated rest, then nothing more.
    const Step steps[] = {{"ab", 3}, {"c", 5}, {"xy", 7}, {"", 7}};
    // Each read also steps over the zero that ends the string: "ab" moves pos from 0 to 3. The
    // last string has no zero to step over and stops at the size, 7.
    for (const Step& s : steps) {
        char* got = mem_read_string(f);
        ASSERT_NE(got, nullptr);
        EXPECT_STREQ(got, s.text);
        EXPECT_EQ(f->pos, s.pos_after);
        std::free(got);
    }
    mem_close(f);
}

TEST(MemFile, CloseTakesNull) { EXPECT_EQ(mem_close(nullptr), 0); }

}  // namespace
