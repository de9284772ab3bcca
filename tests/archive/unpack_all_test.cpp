// The reader's whole-archive pass (what `skumring-data test` and `extract`
// use) against the one-entry extraction, and cut-off archives told as such.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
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

struct Unpacked {
    std::string name;
    bool ok;
    Bytes bytes;
    std::string error;
};

void collect(const ArchiveEntry& e, const unsigned char* bytes, std::size_t size, const char* error, void* context)
{
    if (e.directory)
        return;
    auto* list = static_cast<std::vector<Unpacked>*>(context);
    Unpacked u{e.name, bytes != nullptr, {}, error ? error : ""};
    if (bytes)
        u.bytes.assign(bytes, bytes + size);
    EXPECT_EQ(bytes == nullptr, error != nullptr) << e.name;
    list->push_back(std::move(u));
}

void collect_names(const ArchiveEntry& e, void* context)
{
    static_cast<std::vector<std::string>*>(context)->push_back(e.name);
}

Bytes random_bytes(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& v : b)
        v = static_cast<std::uint8_t>(rng() & 0x0F);  // compressible, not trivially
    return b;
}

std::vector<RarWriterFile> files()
{
    return {{"a.txt", Bytes{'h', 'i', '\n'}},
            {"sub/one.bin", random_bytes(40000, 1)},
            {"sub/two.bin", random_bytes(40000, 1)},  // a solid archive finds it in the entry before
            {"empty", {}},
            {"sub/deep/three.bin", random_bytes(70000, 3)}};
}

Bytes extract_one(const Bytes& archive, const std::string& name, std::string* error)
{
    unsigned char* block = nullptr;
    std::uint32_t size = 0;
    Bytes out;
    if (archive_extract_memory(archive.data(), archive.size(), name.c_str(), &block, &size))
        out.assign(block, block + size);
    else
        *error = archive_error();
    std::free(block);
    return out;
}

TEST(ArchiveUnpackAll, GivesEveryEntryOnceAsTheOneEntryExtractionDoes)
{
    const RarWriterOptions modes[] = {{true, false}, {false, false}, {false, true}};
    for (const RarWriterOptions& mode : modes) {
        SCOPED_TRACE(mode.store ? "stored" : mode.solid ? "solid" : "compressed");
        const auto input = files();
        Bytes archive = rar_writer_build(input, mode);
        std::vector<Unpacked> got;
        ASSERT_TRUE(archive_unpack_all_memory(archive.data(), archive.size(), collect, &got)) << archive_error();
        ASSERT_EQ(got.size(), input.size());
        for (std::size_t i = 0; i < input.size(); ++i) {
            SCOPED_TRACE(input[i].name);
            ASSERT_TRUE(got[i].ok) << got[i].error;
            EXPECT_TRUE(got[i].bytes == input[i].bytes);
            std::string error;
            EXPECT_TRUE(extract_one(archive, input[i].name, &error) == got[i].bytes) << error;
        }
    }
}

#ifdef SKUMRING_RAR_FIXTURES
// Real archives of RAR 1.5 and 2.0, solid ones among them: the pass and the
// one-entry extraction agree, entry by entry.
TEST(ArchiveUnpackAll, AgreesWithTheOneEntryExtractionOnRealArchives)
{
    const fs::path dir = SKUMRING_RAR_FIXTURES;  // cmake: sk_uses_rar_fixtures
    ASSERT_TRUE(fs::is_directory(dir)) << "the real archives are gone from " << dir;
    int archives = 0;
    for (const char* name : {"zxtune/test_v2solid5.rar", "zxtune/test_v2.rar", "zxtune/mm.rar",
                             "junrar/BoatModernEnglish-regular-unpack15-dos.rar",
                             "junrar/BoatModernEnglish-audio-text-unpack20.rar", "rarfile/rar15-comment.rar"}) {
        SCOPED_TRACE(name);
        std::ifstream in(dir / name, std::ios::binary);
        Bytes archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        ASSERT_FALSE(archive.empty());
        std::vector<Unpacked> got;
        EXPECT_TRUE(archive_unpack_all_memory(archive.data(), archive.size(), collect, &got)) << archive_error();
        ASSERT_FALSE(got.empty());
        for (const Unpacked& u : got) {
            std::string error;
            Bytes one = extract_one(archive, u.name, &error);
            EXPECT_EQ(u.ok, error.empty()) << u.name << ": " << u.error << " / " << error;
            EXPECT_TRUE(one == u.bytes) << u.name;
        }
        ++archives;
    }
    EXPECT_EQ(archives, 6);
}
#endif

// Where each block of an archive ends (the marker and main header first).
std::vector<std::size_t> block_ends(const Bytes& archive)
{
    std::vector<ArchiveEntry> entries;
    archive_list_memory(
        archive.data(), archive.size(),
        [](const ArchiveEntry& e, void* c) { static_cast<std::vector<ArchiveEntry>*>(c)->push_back(e); }, &entries,
        nullptr);
    std::vector<std::size_t> ends = {7 + 13};
    for (const ArchiveEntry& e : entries) {
        std::size_t at = ends.back();
        ends.push_back(at + static_cast<std::size_t>(archive[at + 5] | archive[at + 6] << 8) + e.packed_size);
    }
    return ends;
}

// An archive cut anywhere inside a block: listing visits the entries before
// the cut and fails with "archive is cut off"; the pass unpacks those entries
// and fails the same way; nothing is read past the end. (Cut right after a
// block, an archive without an end block looks whole: nothing tells.)
TEST(ArchiveUnpackAll, CutArchivesAreToldAsCutOff)
{
    const auto input = files();
    for (bool solid : {false, true}) {
        SCOPED_TRACE(solid ? "solid" : "not solid");
        Bytes whole = rar_writer_build(input, {false, solid});
        std::vector<std::string> all;
        ASSERT_TRUE(archive_list_memory(whole.data(), whole.size(), collect_names, &all, nullptr));
        ASSERT_EQ(all.size(), input.size());
        const std::vector<std::size_t> ends = block_ends(whole);
        ASSERT_EQ(ends.back() + 7, whole.size());  // the end block last
        // Every length from just past the main header to one byte short.
        for (std::size_t cut = 21; cut < whole.size(); cut += (cut < 200 ? 1 : 397)) {
            if (std::find(ends.begin(), ends.end(), cut) != ends.end())
                continue;
            SCOPED_TRACE(cut);
            Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
            std::vector<std::string> listed;
            EXPECT_FALSE(archive_list_memory(part.data(), part.size(), collect_names, &listed, nullptr));
            EXPECT_NE(std::string(archive_error()).find("archive is cut off"), std::string::npos) << archive_error();
            ASSERT_LE(listed.size(), all.size());
            for (std::size_t i = 0; i < listed.size(); ++i)
                EXPECT_EQ(listed[i], all[i]);

            std::vector<Unpacked> got;
            EXPECT_FALSE(archive_unpack_all_memory(part.data(), part.size(), collect, &got));
            EXPECT_NE(std::string(archive_error()).find("archive is cut off"), std::string::npos) << archive_error();
            ASSERT_EQ(got.size(), listed.size());
            for (std::size_t i = 0; i < got.size(); ++i) {
                if (got[i].ok) {
                    EXPECT_TRUE(got[i].bytes == input[i].bytes) << got[i].name;
                } else {
                    EXPECT_EQ(i + 1, got.size()) << got[i].name << ": " << got[i].error;  // only the cut one
                }
            }
        }
    }
}

// In a solid archive an entry that cannot be unpacked takes the ones that
// continue from it along: each says why, and nothing crashes.
TEST(ArchiveUnpackAll, ABrokenSolidEntryIsToldForTheEntriesAfterIt)
{
    const auto input = files();
    Bytes archive = rar_writer_build(input, {false, true});
    std::vector<Unpacked> good;
    ASSERT_TRUE(archive_unpack_all_memory(archive.data(), archive.size(), collect, &good));
    // Damage the packed data of the second entry (sub/one.bin): the blocks
    // follow the marker and the main header, each a header and its data.
    std::vector<ArchiveEntry> entries;
    ASSERT_TRUE(archive_list_memory(
        archive.data(), archive.size(),
        [](const ArchiveEntry& e, void* c) { static_cast<std::vector<ArchiveEntry>*>(c)->push_back(e); }, &entries,
        nullptr));
    std::size_t at = block_ends(archive)[1];
    std::size_t head = static_cast<std::size_t>(archive[at + 5] | archive[at + 6] << 8);
    ASSERT_GT(entries[1].packed_size, 100u);
    archive[at + head + 40] ^= 0x5A;
    std::vector<Unpacked> got;
    EXPECT_TRUE(archive_unpack_all_memory(archive.data(), archive.size(), collect, &got));
    ASSERT_EQ(got.size(), input.size());
    EXPECT_TRUE(got[0].ok);
    EXPECT_FALSE(got[1].ok);
    for (std::size_t i = 1; i < got.size(); ++i) {
        if (!got[i].ok) {
            EXPECT_FALSE(got[i].error.empty()) << got[i].name;
        }
    }
    EXPECT_FALSE(got[2].ok) << "sub/two.bin continues from the damaged entry";
}

}  // namespace
