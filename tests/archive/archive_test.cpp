// The archive reader against real archives made by RAR programs, and the writer
// against the reader and against unar.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "archive/rar_writer.h"
#include "data/archive/archive.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<std::uint8_t>;

#ifdef SKUMRING_RAR_FIXTURES
// The real archives (cmake: sk_uses_rar_fixtures); the tests on them are left
// out of a tree without them.
fs::path fixture_dir() { return SKUMRING_RAR_FIXTURES; }

// A macro and not a function, because it declares `dir` in the calling test and a failed
// ASSERT_TRUE returns from that test. Placed first in a test body, it ends the test before a path
// below `dir` is opened.
#define REQUIRE_FIXTURES(dir)     \
    fs::path dir = fixture_dir(); \
    ASSERT_TRUE(fs::is_directory(dir)) << "the real archives are gone from " << dir;
#endif

// A file that cannot be opened gives an empty vector, not an error: reading from the failed stream
// ends at once. Callers that must tell a missing file from an empty one check for its existence
// first.
Bytes read_file(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates the folders above the file as well, so a caller can pass a path into a tree that does
// not exist yet. Binary mode keeps the bytes as they are.
void write_file(const fs::path& p, const Bytes& b)
{
    fs::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
}

// What one extraction gave. `bytes` stays empty when `ok` is false. `error` is a copy of the
// reader's message taken right after the call, so a later call to the reader does not change it.
struct Extracted {
    bool ok;
    Bytes bytes;
    std::string error;
};

// Extracts from an image in memory and also checks the failure contract: a refused entry must
// leave the block null and the size 0. Each test that extracts through here checks that too, the
// damaged archives included.
Extracted extract_memory(const Bytes& archive, const char* name)
{
    unsigned char* block = nullptr;
    // A value no failed call may leave behind: the check for 0 below passes only if the reader
    // itself clears the size.
    std::uint32_t size = 1234;
    Extracted r;
    r.ok = archive_extract_memory(archive.data(), archive.size(), name, &block, &size);
    if (r.ok) {
        r.bytes.assign(block, block + size);
    } else {
        EXPECT_EQ(block, nullptr);
        EXPECT_EQ(size, 0u);
    }
    // The caller owns the block the reader hands out. The bytes are copied by now, and freeing the
    // null block of a failed call does nothing.
    std::free(block);
    r.error = archive_error();
    return r;
}

// The same through a path on disk, without the checks on block and size after a failure.
Extracted extract_file(const fs::path& archive, const char* name)
{
    unsigned char* block = nullptr;
    std::uint32_t size = 1234;
    Extracted r;
    r.ok = archive_extract(archive.c_str(), name, &block, &size);
    if (r.ok)
        r.bytes.assign(block, block + size);
    std::free(block);
    r.error = archive_error();
    return r;
}

// Gathers a listing's entries.
void collect(const ArchiveEntry& e, void* context) { static_cast<std::vector<ArchiveEntry>*>(context)->push_back(e); }

#ifdef SKUMRING_RAR_FIXTURES
// The CRC of a whole buffer, started from 0; the result compares directly with the CRC an archive
// states for its entry.
std::uint32_t crc_of(const Bytes& b) { return archive_crc32(0, b.data(), b.size()); }

// ---------------------------------------------------------------------------
// Real archives

struct FixtureCase {
    // One entry of a real archive and what the reader must make of it. A row with `ok` false needs
    // a `refusal`, since the test searches the message for it without a null check; its size and
    // CRC are then not compared.
    const char* archive;
    const char* name;
    bool ok;  // we extract it
    std::uint32_t size;
    std::uint32_t crc;
    const char* expected;  // file with the expected bytes, or null
    const char* refusal;   // part of the reason when refused
    bool unar_ok;          // unar 1.10 extracts it with the right CRC (checked by hand)
};

// The names also exercise the lookup: one asks with a backslash and one with a slash in the same
// archive, and another gives raw bytes outside ASCII.
const FixtureCase kFixtures[] = {
    {"clamav/clam-v2.rar", "clam.exe", true, 544, 0xEF073CFD, nullptr, nullptr, true},
    {"junrar/BoatModernEnglish-audio-text-unpack20.rar", "BoatModernEnglish.wav", true, 56464, 0x82D2ED89,
     "junrar/BoatModernEnglish.wav", nullptr, true},
    {"junrar/BoatModernEnglish-audio-text-unpack20.rar", "LICENSE.txt", true, 107, 0x8EAF20C4, nullptr, nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack20.rar", "BoatModernEnglish.wav", true, 56464, 0x82D2ED89,
     "junrar/BoatModernEnglish.wav", nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack20.rar", "LICENSE.txt", true, 107, 0x8EAF20C4, nullptr, nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack15-dos.rar", "BOATMO~1.WAV", true, 56464, 0x82D2ED89,
     "junrar/BoatModernEnglish.wav", nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack15-dos.rar", "LICENSE.TXT", true, 107, 0x8EAF20C4, nullptr, nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack15-win.rar", "BoatModernEnglish.wav", true, 56464, 0x82D2ED89,
     "junrar/BoatModernEnglish.wav", nullptr, true},
    {"junrar/BoatModernEnglish-regular-unpack15-win.rar", "LICENSE.txt", true, 107, 0x8EAF20C4, nullptr, nullptr, true},
    // unar stops with "Attempted to read more data than was available" on FILE1.TXT.
    {"rarfile/rar15-comment.rar", "FILE1.TXT", true, 7, 0xE27F07A9, nullptr, nullptr, false},
    {"rarfile/rar15-comment.rar", "FILE2.TXT", true, 8, 0x3C4306F7, nullptr, nullptr, true},
    {"rarfile/rar15-comment-lock.rar", "FILE1.TXT", true, 7, 0xE27F07A9, nullptr, nullptr, false},
    {"rarfile/rar15-comment-lock.rar", "FILE2.TXT", true, 8, 0x3C4306F7, nullptr, nullptr, true},
    {"rarfile/rar202-comment-nopsw.rar", "FILE1.TXT", true, 7, 0x7A197DBA, nullptr, nullptr, true},
    {"rarfile/rar202-comment-nopsw.rar", "FILE2.TXT", true, 7, 0x785FC3E3, nullptr, nullptr, true},
    {"rarfile/rar202-comment-psw.rar", "FILE1.TXT", false, 7, 0x7A197DBA, nullptr, "encrypted", false},
    {"rarfile/rar202-comment-psw.rar", "FILE2.TXT", false, 7, 0x785FC3E3, nullptr, "encrypted", false},
    {"rarfile/rar2-unix-owner.rar", "file.txt", true, 4, 0x7E3265A8, nullptr, nullptr, true},
    {"rarfile/seektest.rar", "stest1.txt", false, 2048, 0xC5B7E6A2, nullptr, "unpack version 29", true},
    {"rarfile/seektest.rar", "stest2.txt", true, 2048, 0xC5B7E6A2, nullptr, nullptr, true},
    {"sharpcompress/Rar.none.rar", "exe\\test.exe", true, 45056, 0xCFB109C8, nullptr, nullptr, true},
    {"sharpcompress/Rar.none.rar", "jpg/test.jpg", true, 40372, 0x088814E3, nullptr, nullptr, true},
    {"sharpcompress/Rar.none.rar", "\xe2\xa5\xe1\xe2.txt", true, 15498, 0x9BD160FA, nullptr, nullptr, true},
    {"ssokolow/testfile.rar3.rar", "testfile.txt", false, 12, 0x6EC18FFE, nullptr, "unpack version 29", true},
    {"ssokolow/testfile.rar5.rar", "testfile.txt", false, 12, 0, nullptr, "RAR 5", true},
    {"zxtune/mm.rar", "1.M", true, 99072, 0xA12F1264, nullptr, nullptr, true},
    {"zxtune/test_v2.rar", "p0.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "p1.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "p2.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "p3.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "p4.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "p5.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2.rar", "pMM.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2solid5.rar", "p5.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
    {"zxtune/test_v2solid5.rar", "p5_solid.bin", true, 16384, 0x10751ABA, "zxtune/etalon.bin", nullptr, true},
};

// Runs the table through both ways into the reader. Size and CRC are checked first, then the bytes
// themselves where a reference file exists, and last the extraction from memory against the one
// from disk.
TEST(ArchiveFixtures, EveryEntryGivesItsStatedBytesOrIsRefused)
{
    REQUIRE_FIXTURES(dir);
    for (const FixtureCase& c : kFixtures) {
        SCOPED_TRACE(std::string(c.archive) + " : " + c.name);
        Extracted r = extract_file(dir / c.archive, c.name);
        // An ASSERT inside the loop: the first row whose outcome differs ends the test, and the
        // rows after it are not tried.
        ASSERT_EQ(r.ok, c.ok) << r.error;
        if (!c.ok) {
            // A substring search, so the table holds just the telling part of the message and the
            // rest of the wording may change.
            EXPECT_NE(r.error.find(c.refusal), std::string::npos) << r.error;
            continue;
        }
        EXPECT_EQ(r.bytes.size(), c.size);
        EXPECT_EQ(crc_of(r.bytes), c.crc);
        if (c.expected) {
            EXPECT_EQ(r.bytes, read_file(dir / c.expected));
        }
        // The same through an image in memory.
        Extracted m = extract_memory(read_file(dir / c.archive), c.name);
        EXPECT_TRUE(m.ok) << m.error;
        EXPECT_EQ(m.bytes, r.bytes);
    }
}

// Checks the table against itself and opens no archive: it keeps a row from being marked as
// refused when unar manages an entry the reader should manage too.
TEST(ArchiveFixtures, WeExtractWhatUnarExtractsWithinTheFormat)
{
    // Entries unar extracts that are RAR 1.5 to 2.x, unencrypted, must extract here too.
    for (const FixtureCase& c : kFixtures) {
        // A refusal for unpack version 29 or RAR 5 excuses the row. stest1.txt of seektest.rar has
        // `unar_ok` true but is refused with "unpack version 29", so it is passed over. The
        // encrypted rows have `unar_ok` false and drop out at the next condition.
        bool other_format = c.refusal && (std::strstr(c.refusal, "29") || std::strstr(c.refusal, "RAR 5"));
        if (c.unar_ok && !other_format) {
            EXPECT_TRUE(c.ok) << c.archive << " : " << c.name;
        }
    }
}

// One entry as a .exp listing describes it, filled over several lines of text.
struct ExpEntry {
    std::string name;
    std::uint32_t crc = 0;
    std::uint64_t packed = 0, unpacked = 0;
    unsigned version = 0;
};


// Reads the text listings lying next to the archives and compares them, entry by entry and in
// order, with what the reader lists.
TEST(ArchiveFixtures, ListingMatchesTheExpFiles)
{
    REQUIRE_FIXTURES(dir);
    int files = 0;
    for (auto& item : fs::directory_iterator(dir / "rarfile")) {
        if (item.path().extension() != ".exp")
            continue;
        ++files;
        SCOPED_TRACE(item.path().filename().string());
        std::ifstream in(item.path());
        std::vector<ExpEntry> expected;
        std::string line;
        while (std::getline(in, line)) {
            // A "FILE:" line opens an entry, and the lines after it fill in its fields until the
            // next such line.
            if (line.rfind("FILE:", 0) == 0) {
                expected.emplace_back();
                continue;
            }
            // Lines before the first "FILE:" describe no entry, and back() on an empty vector
            // would be undefined.
            if (expected.empty())
                continue;
            ExpEntry& e = expected.back();
            // The text between a key and the next space. In a line with " ver=20 cmp=7", the key "
            // ver=" gives "20". At the end of a line find() returns npos, and substr() cuts the
            // oversized count down to what is left.
            auto field = [&](const char* key) -> std::string {
                auto at = line.find(key);
                if (at == std::string::npos)
                    return {};
                at += std::strlen(key);
                return line.substr(at, line.find(' ', at) - at);
            };
            // Version and both sizes are expected on one line. If " cmp=" or " dec=" were missing
            // there, field() would give an empty string and stoull would throw.
            if (line.find(" ver=") != std::string::npos) {
                e.version = static_cast<unsigned>(std::stoul(field(" ver=")));
                e.packed = std::stoull(field(" cmp="));
                e.unpacked = std::stoull(field(" dec="));
            }
            if (line.find("crc=0x") != std::string::npos)
                e.crc = static_cast<std::uint32_t>(std::stoul(field("crc=0x"), nullptr, 16));
            // The prefix is seven characters long, two spaces included. The rest of the line is
            // taken whole, so a name may contain spaces.
            if (line.rfind("  name=", 0) == 0)
                e.name = line.substr(7);
        }
        std::string archive = item.path().string();
        // Drops the four characters of ".exp": "x.rar.exp" becomes "x.rar", the archive the
        // listing belongs to.
        archive.resize(archive.size() - 4);
        std::vector<ArchiveEntry> listed;
        // Starts as true so that the EXPECT_FALSE below shows the reader wrote the flag.
        bool solid = true;
        ASSERT_TRUE(archive_list(archive.c_str(), collect, &listed, &solid)) << archive_error();
        EXPECT_FALSE(solid);
        // Must stop the test on a mismatch, because the loop indexes both vectors with the same
        // number.
        ASSERT_EQ(listed.size(), expected.size());
        for (std::size_t i = 0; i < listed.size(); ++i) {
            EXPECT_EQ(listed[i].name, expected[i].name);
            EXPECT_EQ(listed[i].crc, expected[i].crc);
            EXPECT_EQ(listed[i].packed_size, expected[i].packed);
            EXPECT_EQ(listed[i].unpacked_size, expected[i].unpacked);
            EXPECT_EQ(listed[i].unpack_version, expected[i].version);
            EXPECT_TRUE(listed[i].header_ok);
            // The file name tells which archives are encrypted: "-psw" occurs in
            // rar202-comment-psw.rar but not in rar202-comment-nopsw.rar, where "no" stands
            // between the dash and "psw".
            EXPECT_EQ(listed[i].encrypted, archive.find("-psw") != std::string::npos);
        }
    }
    // Guards against passing with nothing compared, as would happen if the folder held no .exp
    // file.
    EXPECT_EQ(files, 6);
}

// Covers what the listings above do not: a solid archive, directory entries, and a listing that is
// refused as a whole.
TEST(ArchiveFixtures, ListingShowsSolidFlagsAndDirectories)
{
    REQUIRE_FIXTURES(dir);
    std::vector<ArchiveEntry> listed;
    bool solid = false;
    ASSERT_TRUE(archive_list((dir / "zxtune/test_v2solid5.rar").c_str(), collect, &listed, &solid));
    EXPECT_TRUE(solid);
    ASSERT_EQ(listed.size(), 2u);
    // The first entry of a solid archive has nothing before it to continue from, so its own flag
    // is clear; the second one continues it.
    EXPECT_FALSE(listed[0].solid);
    EXPECT_TRUE(listed[1].solid);

    // collect() appends, so without this the counts below would include the entries of the archive
    // before.
    listed.clear();
    ASSERT_TRUE(archive_list((dir / "sharpcompress/Rar.none.rar").c_str(), collect, &listed, &solid));
    ASSERT_EQ(listed.size(), 6u);
    EXPECT_TRUE(listed[3].directory);
    EXPECT_STREQ(listed[2].name, "\xe2\xa5\xe1\xe2.txt");  // plain part of the Unicode name
    // A directory is no file to extract.
    EXPECT_FALSE(extract_file(dir / "sharpcompress/Rar.none.rar", "Empty").ok);

    listed.clear();
    EXPECT_FALSE(archive_list((dir / "ssokolow/testfile.rar5.rar").c_str(), collect, &listed, &solid));
    EXPECT_NE(std::string(archive_error()).find("RAR 5"), std::string::npos);
}

// ---------------------------------------------------------------------------
// RAR 1.5 solid archives: the main header's solid flag decides, as file headers of unpack
// version 15 have no solid flag of their own.

// One file block (header and packed data) taken from a real archive, to assemble others from.
struct FileBlock {
    // From the header CRC to the end of the header, the name included. In front of the packed data
    // it makes a piece that can be put into another archive unchanged.
    Bytes header;
    Bytes data;
};

// Walks the archive from block to block by the sizes in the headers and keeps those of type 0x74,
// the file blocks. It expects a whole archive, takes the sizes as they stand, and counts no added
// data for other block types.
std::vector<FileBlock> file_blocks(const Bytes& archive)
{
    std::vector<FileBlock> blocks;
    // The seven marker bytes come before the first block.
    std::size_t pos = 7;
    while (pos + 7 <= archive.size()) {
        // In each block header the type is at offset 2, the flags at 3 and the header size at 5,
        // with two-byte numbers low byte first.
        std::size_t head = archive[pos + 5] | archive[pos + 6] << 8;
        std::size_t add = 0;
        if (archive[pos + 2] == 0x74) {
            // The packed size, four bytes with the lowest first: 6B 00 00 00 gives 107. The top
            // byte is widened before its shift; as an int, a value from 0x80 up would reach the
            // sign bit and turn into a huge size.
            add = archive[pos + 7] | archive[pos + 8] << 8 | archive[pos + 9] << 16 |
                  static_cast<std::size_t>(archive[pos + 10]) << 24;
            auto at = archive.begin() + static_cast<std::ptrdiff_t>(pos);
            blocks.push_back(
                {Bytes(at, at + static_cast<std::ptrdiff_t>(head)),
                 Bytes(at + static_cast<std::ptrdiff_t>(head), at + static_cast<std::ptrdiff_t>(head + add))});
        }
        pos += head + add;
    }
    return blocks;
}

// Writes the low 16 bits of `v`, low byte first; higher bits are dropped.
void put16(Bytes& b, std::size_t at, std::size_t v)
{
    b[at] = static_cast<std::uint8_t>(v);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Stores the header's checksum: the low 16 bits of the CRC over everything after the checksum
// field itself. It has to come after the last change to the header, or the reader refuses the
// block.
void seal(Bytes& head) { put16(head, 0, archive_crc32(0, head.data() + 2, head.size() - 2) & 0xFFFF); }

// The block under another name, with `set_flags` added to its flag word.
FileBlock renamed(FileBlock block, const std::string& name, std::uint16_t set_flags = 0)
{
    // The name length is at offset 26 and the name at 32. The old length must be read before it is
    // overwritten, as it says how many bytes to cut out.
    std::size_t old_name = block.header[26] | block.header[27] << 8;
    Bytes& h = block.header;
    h.erase(h.begin() + 32, h.begin() + 32 + static_cast<std::ptrdiff_t>(old_name));
    h.insert(h.begin() + 32, name.begin(), name.end());
    put16(h, 26, name.size());
    // The header size follows the name: going from "LICENSE.txt" (11) to "first.txt" (9) shortens
    // it by 2. A stale size would make the reader look for the packed data in the wrong place.
    put16(h, 5, h.size());
    // Flags are only added; those the real header had stay set.
    put16(h, 3, (h[3] | h[4] << 8) | set_flags);
    seal(h);
    return block;
}

// Builds an archive of marker, main header and the given blocks. The blocks go in as they are, so
// their headers must already be sealed.
Bytes assemble(std::uint16_t main_flags, const std::vector<FileBlock>& blocks)
{
    Bytes a = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    // The main header is 13 bytes long, as it says itself at offset 5, and has type 0x73. Flags
    // and checksum are filled in below, in that order, since the checksum covers the flags.
    Bytes main = {0, 0, 0x73, 0, 0, 13, 0, 0, 0, 0, 0, 0, 0};
    put16(main, 3, main_flags);
    seal(main);
    a.insert(a.end(), main.begin(), main.end());
    for (const FileBlock& b : blocks) {
        a.insert(a.end(), b.header.begin(), b.header.end());
        a.insert(a.end(), b.data.begin(), b.data.end());
    }
    return a;
}

// Puts copies of one real entry together under different main flags, then checks both the solid
// flag listed for each entry and whether the entry comes out.
TEST(ArchiveSolid15, TheMainHeadersFlagMakesEveryLaterEntryContinueTheOneBefore)
{
    REQUIRE_FIXTURES(dir);
    // LICENSE.txt, compressed with unpack version 15 (107 bytes, CRC 8EAF20C4).
    std::vector<FileBlock> real = file_blocks(read_file(dir / "junrar/BoatModernEnglish-regular-unpack15-win.rar"));
    ASSERT_EQ(real.size(), 2u);
    const FileBlock& license = real[1];
    // Offset 24 holds the unpack version. This and the next check make sure the borrowed entry is
    // of the kind the test is about, so that a listed solid flag can come only from the main
    // header.
    ASSERT_EQ(license.header[24], 15);
    ASSERT_EQ(license.header[3] & 0x10, 0) << "no solid flag of its own";
    const std::uint16_t kSolid = 0x0008, kEncrypted = 0x0004;
    FileBlock first = renamed(license, "first.txt");
    // Only the flag is set and the data stays as it was; the flag alone is enough for the reader
    // to refuse the entry.
    FileBlock locked = renamed(license, "locked.txt", kEncrypted);  // an encrypted entry: never unpacked
    FileBlock second = renamed(license, "second.txt");
    FileBlock third = renamed(license, "third.txt");

    struct Case {
        const char* what;
        std::uint16_t main_flags;
        std::vector<FileBlock> blocks;
        std::vector<bool> solid;  // as listed
        const char* wanted;
        const char* refusal;  // null: extracts with the entry's CRC
    };
    // The blocks carry the same packed data, so the outcome depends on order and flags alone. With
    // the solid flag, second.txt fails because locked.txt before it cannot be unpacked. With main
    // flags 0, third.txt comes out although locked.txt still stands first.
    const Case cases[] = {
        {"one member of a solid archive starts afresh", kSolid, {first}, {false}, "first.txt", nullptr},
        {"the first of three starts afresh", kSolid, {first, second, third}, {false, true, true}, "first.txt", nullptr},
        {"an entry after one that cannot be unpacked",
         kSolid,
         {locked, second},
         {false, true},
         "second.txt",
         "needs an earlier solid entry"},
        {"and two after it",
         kSolid,
         {locked, second, third},
         {false, true, true},
         "third.txt",
         "needs an earlier solid entry"},
        {"not solid: every entry on its own", 0, {locked, second, third}, {false, false, false}, "third.txt", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = assemble(c.main_flags, c.blocks);
        std::vector<ArchiveEntry> listed;
        bool solid = false;
        ASSERT_TRUE(archive_list_memory(a.data(), a.size(), collect, &listed, &solid)) << archive_error();
        EXPECT_EQ(solid, c.main_flags == kSolid);
        // Also protects the indexing of `c.solid` in the loop below.
        ASSERT_EQ(listed.size(), c.solid.size());
        for (std::size_t i = 0; i < listed.size(); ++i)
            EXPECT_EQ(listed[i].solid, c.solid[i]) << listed[i].name;
        Extracted r = extract_memory(a, c.wanted);
        if (c.refusal) {
            EXPECT_FALSE(r.ok);
            EXPECT_NE(r.error.find(c.refusal), std::string::npos) << r.error;
        } else {
            ASSERT_TRUE(r.ok) << r.error;
            EXPECT_EQ(r.bytes.size(), 107u);
            EXPECT_EQ(crc_of(r.bytes), 0x8EAF20C4u);
        }
    }
}

// Damaged copies of small real archives fail cleanly, whatever byte is hit.
TEST(ArchiveFixtures, DamagedAndCutArchivesFailCleanly)
{
    REQUIRE_FIXTURES(dir);
    struct Target {
        const char* archive;
        const char* name;
        std::size_t from;  // first byte worth damaging
    };
    // The last target is a large archive in which LICENSE.TXT comes late, so damage starts at byte
    // 42806; the small ones are damaged from their first byte.
    const Target targets[] = {
        {"clamav/clam-v2.rar", "clam.exe", 0},
        {"rarfile/rar15-comment.rar", "FILE1.TXT", 0},
        {"rarfile/rar2-unix-owner.rar", "file.txt", 0},
        {"junrar/BoatModernEnglish-regular-unpack15-dos.rar", "LICENSE.TXT", 42806},
    };
    for (const Target& t : targets) {
        SCOPED_TRACE(t.archive);
        Bytes original = read_file(dir / t.archive);
        ASSERT_GT(original.size(), t.from);
        // The CRC of the undamaged entry, the measure for whatever still extracts below.
        std::uint32_t crc = crc_of(extract_memory(original, t.name).bytes);
        // Cuts before `from` go in steps of 997, later ones byte by byte. With `from` at 42806 the
        // lengths are 0, 997 and so on up to 41874, then 42871, and from there each length. Length
        // 0 is the empty image.
        for (std::size_t cut = 0; cut < original.size(); cut += (cut < t.from ? 997 : 1)) {
            Bytes part(original.begin(), original.begin() + static_cast<std::ptrdiff_t>(cut));
            Extracted r = extract_memory(part, t.name);
            // Success is allowed, because a cut may fall after the wanted entry; its bytes must
            // then be right.
            if (r.ok) {
                EXPECT_EQ(crc_of(r.bytes), crc);
            }
        }
        for (std::size_t at = t.from; at < original.size(); ++at) {
            // The lowest bit, the highest bit and all bits of the byte are flipped in turn, on a
            // fresh copy, so one byte differs from the original at a time.
            for (std::uint8_t mask : {0x01, 0x80, 0xFF}) {
                Bytes damaged = original;
                damaged[at] ^= mask;
                Extracted r = extract_memory(damaged, t.name);
                if (r.ok) {  // only a change that leaves the entry's bytes whole may pass
                    EXPECT_EQ(crc_of(r.bytes), crc) << "byte " << at;
                }
            }
        }
    }
}
#endif  // SKUMRING_RAR_FIXTURES

// ---------------------------------------------------------------------------
// Header checks on archives of our own

Bytes sample_archive(bool store)
{
    // Two entries from the writer, stored or compressed. The text follows i * i modulo 23 and so
    // repeats after 23 letters, which lets 5000 bytes pack into very few. The header tests rely on
    // dir/first.txt being the first entry.
    RarWriterOptions o;
    o.store = store;
    std::string text(5000, 'x');
    for (std::size_t i = 0; i < text.size(); ++i)
        text[i] = static_cast<char>('a' + (i * i) % 23);
    return rar_writer_build({{"dir/first.txt", Bytes(text.begin(), text.end())}, {"second.bin", Bytes(300, 7)}}, o);
}

// Recomputes the first file header's checksum after a deliberate change. Without it the reader
// would stop at the checksum and not reach the check under test.
void reseal_first_file_header(Bytes& a)
{
    std::size_t at = 20;  // marker (7) + main header (13)
    std::size_t size = a[at + 5] | a[at + 6] << 8;
    std::uint32_t crc = archive_crc32(0, a.data() + at + 2, size - 2);
    a[at] = static_cast<std::uint8_t>(crc);
    a[at + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// Each case spoils one thing in a good archive and expects the message that belongs to it.
TEST(ArchiveHeaders, RefusalsGiveReasons)
{
    struct Case {
        const char* what;
        void (*damage)(Bytes&);
        const char* reason;
    };
    // Offsets are written as 20, the start of the first file header, plus the field: flags at 3,
    // unpacked size at 11, version at 24, method at 25. The header is 45 bytes long, 32 and the 13
    // of "dir/first.txt", so cutting at 20 + 45 + 1 leaves one byte of packed data. The two CRC
    // cases leave the checksum as it was on purpose.
    const Case cases[] = {
        {"not an archive", [](Bytes& a) { a[0] = 'X'; }, "not a RAR archive"},
        {"empty", [](Bytes& a) { a.clear(); }, "not a RAR archive"},
        {"main header CRC", [](Bytes& a) { a[10] ^= 1; }, "main header CRC"},
        {"file header CRC", [](Bytes& a) { a[20 + 20] ^= 1; }, "header CRC mismatch"},
        {"stated size far beyond the packed data",
         [](Bytes& a) {
             a[20 + 11] = a[20 + 12] = a[20 + 14] = 0;
             a[20 + 13] = 0x10;  // 1 MiB from a few dozen bytes
             reseal_first_file_header(a);
         },
         "does not fit"},
        {"unpack version 29",
         [](Bytes& a) {
             a[20 + 24] = 29;
             reseal_first_file_header(a);
         },
         "unpack version 29"},
        {"encrypted",
         [](Bytes& a) {
             a[20 + 3] |= 0x04;
             reseal_first_file_header(a);
         },
         "encrypted"},
        {"unknown method",
         [](Bytes& a) {
             a[20 + 25] = 0x39;
             reseal_first_file_header(a);
         },
         "method"},
        {"packed data cut off", [](Bytes& a) { a.resize(20 + 45 + 1); }, "cut off"},
        {"payload damaged", [](Bytes& a) { a[120] ^= 0x10; }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes a = sample_archive(false);
        // The control: the entry comes out before the damage, so the failure afterwards is due to
        // the damage alone.
        ASSERT_TRUE(extract_memory(a, "dir/first.txt").ok);
        c.damage(a);
        Extracted r = extract_memory(a, "dir/first.txt");
        EXPECT_FALSE(r.ok);
        EXPECT_FALSE(r.error.empty());
        // An empty `reason` is found in any string, so the damaged payload needs just some
        // message, which the line above demands.
        EXPECT_NE(r.error.find(c.reason), std::string::npos) << r.error;
    }
    // A missing file and a missing name.
    EXPECT_FALSE(extract_file("/nonexistent/data.dat", "x").ok);
    EXPECT_NE(std::string(archive_error()).find("cannot open"), std::string::npos);
    Extracted missing = extract_memory(sample_archive(true), "third.bin");
    EXPECT_FALSE(missing.ok);
    EXPECT_NE(missing.error.find("not in the archive"), std::string::npos);
}

TEST(ArchiveHeaders, NamesMatchWithCaseAndSeparatorsAlike)
{
    // Each file holds a different single byte, so the extracted byte tells which entry a name
    // matched.
    Bytes a = rar_writer_build({{"skjerm_rom/skjerm_rom.krs", Bytes{1}},
                                {"a/b.txt", Bytes{2}},
                                {"a_b.txt", Bytes{3}},
                                {"ziruzovararorod.ogg", Bytes{4}}},
                               {});
    struct Case {
        const char* wanted;
        int byte;  // 0: not found
    };
    // Letters match in either case, and '/', '\' and '_' count as the same character; '-' does
    // not, and neither a missing character nor a trailing space is forgiven. "a_b.txt" therefore
    // gives 2: a/b.txt matches it and stands earlier in the archive than the exact name.
    const Case cases[] = {
        {"skjerm_rom/skjerm_rom.krs", 1},
        {"SKJERM_ROM/SKJERM_ROM.KRS", 1},
        {"skjerm_rom\\skjerm_rom.krs", 1},
        {"skjerm_rom_skjerm_rom.krs", 1},
        {"Skjerm/Rom\\Skjerm_Rom.krs", 1},
        {"skjerm-rom/skjerm_rom.krs", 0},
        {"skjerm_rom/skjerm_rom.kr", 0},
        {"skjerm_rom/skjerm_rom.krs ", 0},
        {"a_b.txt", 2},
        {"A\\B.TXT", 2},
        {"ZIRUZOVARARORODOGG", 0},
        {"ziruzovararorod.OGG", 4},
        {"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        Extracted r = extract_memory(a, c.wanted);
        ASSERT_EQ(r.ok, c.byte != 0) << r.error;
        if (r.ok) {
            EXPECT_EQ(r.bytes, Bytes{static_cast<std::uint8_t>(c.byte)});  // the first match in archive order
        }
    }
}

// ---------------------------------------------------------------------------
// Writer round trips

Bytes random_bytes(std::size_t n, std::uint32_t seed)
{
    // The standard fixes the generator's sequence, so a length and a seed name the same bytes on
    // each run; round_trip_files() uses this to produce one block twice.
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b)
        x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes text_bytes(std::size_t n, std::uint32_t seed)
{
    static const char* words[] = {"scene ", "camera ", "light ", "the ", "blob ", "tunnel\n", "0.25 ", "fade "};
    std::mt19937 rng(seed);
    Bytes b;
    // Appends whole words until the length is reached or passed; the resize then cuts the last
    // word where needed.
    while (b.size() < n) {
        const char* w = words[rng() % 8];
        b.insert(b.end(), w, w + std::strlen(w));
    }
    b.resize(n);
    return b;
}

// 16-bit noise with a slow wave: like PCM audio.
Bytes pcm_bytes(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (std::size_t i = 0; i + 1 < n; i += 2) {
        // Samples run from -8256 to 8255 and fit 16 bits. The wave repeats about every 628 bytes,
        // or 314 samples.
        int v = static_cast<int>(8000 * std::sin(static_cast<double>(i) * 0.01)) + static_cast<int>(rng() % 512) - 256;
        b[i] = static_cast<std::uint8_t>(v);
        b[i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return b;
}

// The inputs for the writer, from nothing at all to data that reaches far back.
// RoundTripsThroughTheReader addresses entries 7 to 10 by number, so new files belong at the end,
// where the optional real ones go too.
std::vector<RarWriterFile> round_trip_files()
{
    std::vector<RarWriterFile> files;
    files.push_back({"empty.txt", {}});
    files.push_back({"one.bin", {42}});
    files.push_back({"three.bin", {1, 2, 3}});
    files.push_back({"random/small.bin", random_bytes(1000, 1)});
    files.push_back({"random/big.bin", random_bytes(100000, 2)});
    files.push_back({"text/script.txt", text_bytes(60000, 3)});
    files.push_back({"audio/noise.pcm", pcm_bytes(60000, 4)});
    // The same random bytes again: in a solid archive they match into an earlier entry.
    files.push_back({"random/again.bin", random_bytes(100000, 2)});
    files.push_back({"zeros.bin", Bytes(300000, 0)});
    // A random block repeated further than 0x40000 bytes back: the longest distances.
    Bytes twice = random_bytes(270000, 5);
    twice.insert(twice.end(), twice.begin(), twice.end());
    files.push_back({"far/twice.bin", twice});
    // Compresses by a little under 3 %, like a picture or music file.
    Bytes nearly = random_bytes(100000, 6);
    nearly.insert(nearly.end(), 2800, 0);
    files.push_back({"random/nearly.bin", nearly});
#ifdef SKUMRING_RAR_FIXTURES
    files.push_back({"real/boat.wav", read_file(fixture_dir() / "junrar/BoatModernEnglish.wav")});
    files.push_back({"real/etalon.bin", read_file(fixture_dir() / "zxtune/etalon.bin")});
#endif
    return files;
}

// A way of writing the archive. `what` also serves as file and folder name in the unar test, so it
// must hold neither a slash nor a single quote.
struct Mode {
    const char* what;
    RarWriterOptions options;
};
// The option values are store, solid and store_below_percent, in this order.
const Mode kModes[] = {{"stored", {true, false, 0}},
                       {"compressed", {false, false, 0}},
                       {"solid", {false, true, 0}},
                       {"compressed, stored below 5 % saved", {false, false, 5}}};

// Writes the same files in each mode, checks the listing against the input, extracts each entry
// again, and then looks at the packed sizes to see that compression took place.
TEST(ArchiveWriter, RoundTripsThroughTheReader)
{
    auto files = round_trip_files();
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        Bytes a = rar_writer_build(files, m.options);
        std::vector<ArchiveEntry> listed;
        bool solid = false;
        ASSERT_TRUE(archive_list_memory(a.data(), a.size(), collect, &listed, &solid));
        EXPECT_EQ(solid, m.options.solid);
        ASSERT_EQ(listed.size(), files.size());
        for (std::size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE(files[i].name);
            EXPECT_TRUE(listed[i].header_ok);
            EXPECT_EQ(listed[i].unpack_version, 20);
            EXPECT_EQ(listed[i].unpacked_size, files[i].bytes.size());
            // 0x30 is the method number for stored data.
            if (m.options.store) {
                EXPECT_EQ(listed[i].method, 0x30);
            }
            Extracted r = extract_memory(a, files[i].name.c_str());
            ASSERT_TRUE(r.ok) << r.error;
            // Comparing inside EXPECT_TRUE keeps the contents of these large vectors out of the
            // failure message.
            EXPECT_TRUE(r.bytes == files[i].bytes);
        }
        if (!m.options.store) {
            // Compression pays where it can.
            EXPECT_LT(listed[8].packed_size, 5000u);    // zeros
            // The file is 540000 bytes long. Its random first half cannot shrink, which costs
            // about 270000, so the limit leaves some 20000 for the second half and is met only
            // when that is found as a repeat.
            EXPECT_LT(listed[9].packed_size, 290000u);  // the repeated block
            // A small saving is taken, unless the archive asks to store such entries.
            EXPECT_EQ(listed[10].method == 0x30, m.options.store_below_percent > 3) << listed[10].packed_size;
        }
        if (m.options.solid) {
            EXPECT_TRUE(listed[7].solid);
            // again.bin starts 220000 bytes after big.bin, which has the same content: 100000 of
            // its own and twice 60000 between them. A solid archive can reach back that far over
            // entry borders.
            EXPECT_LT(listed[7].packed_size, 5000u);  // all of it found in the entry before
        }
        // The same input gives the same archive.
        EXPECT_TRUE(rar_writer_build(files, m.options) == a);
    }
}

// Asks the shell whether the program can be found; exit status 0 means yes.
bool have_unar() { return std::system("command -v unar >/dev/null 2>&1") == 0; }

TEST(ArchiveWriter, RoundTripsThroughUnar)
{
    if (!have_unar())
        GTEST_SKIP() << "unar is not installed";
    auto files = round_trip_files();
    // The process number keeps test runs at the same time apart. What an earlier process with the
    // same number left behind is removed before use.
    fs::path base = fs::temp_directory_path() / ("skumring_archive_unar_" + std::to_string(::getpid()));
    fs::remove_all(base);
    for (const Mode& m : kModes) {
        SCOPED_TRACE(m.what);
        fs::path archive = base / (std::string(m.what) + ".rar");
        fs::path out = base / m.what;
        write_file(archive, rar_writer_build(files, m.options));
        // The quotes are needed because a mode's name contains spaces. -D keeps unar from adding a
        // folder of its own around the files, which the paths checked below do not have.
        std::string command = "unar -q -f -D -o '" + out.string() + "' '" + archive.string() + "' >/dev/null 2>&1";
        // A failure here leaves the test at once, so the archive and the partial output stay in
        // the temporary folder.
        ASSERT_EQ(std::system(command.c_str()), 0);
        for (auto& f : files) {
            SCOPED_TRACE(f.name);
            // Checked separately, as read_file() gives an empty vector for a missing file and
            // empty.txt would then seem right.
            ASSERT_TRUE(fs::exists(out / f.name));
            EXPECT_TRUE(read_file(out / f.name) == f.bytes);
        }
    }
    fs::remove_all(base);
}

// Shows that solid entries really depend on each other: damage in one early entry must spoil a
// later one whose own data is untouched.
TEST(ArchiveWriter, SolidEntriesNeedTheEntriesBefore)
{
    auto files = round_trip_files();
    Bytes a = rar_writer_build(files, {false, true});
    // Damage the first compressed entry's data: a later solid entry can no longer come out right.
    std::vector<ArchiveEntry> listed;
    ASSERT_TRUE(archive_list_memory(a.data(), a.size(), collect, &listed, nullptr));
    // Walks the headers in step with the listing, from the first file header at 20, going on by
    // header size and packed size.
    std::size_t at = 20;
    std::size_t first_data = 0;
    for (auto& e : listed) {
        std::size_t head = a[at + 5] | a[at + 6] << 8;
        // Stored entries are passed over, since the damage is meant for compressed data. The
        // second condition keeps the first hit; 0 can stand for "none yet" because data cannot
        // start before the headers.
        if (e.method != 0x30 && !first_data)
            first_data = at + head;
        at += head + e.packed_size;
    }
    ASSERT_GT(first_data, 0u);
    // Hits packed data and leaves the headers and their checksums valid, so the failure has to
    // come from unpacking.
    a[first_data + 5] ^= 0x55;
    EXPECT_FALSE(extract_memory(a, "random/again.bin").ok);
}

}  // namespace
