/*
 * Reads RAR archives from a file or from memory: it finds entries, unpacks them and checks their
 * CRC-32. walk parses the block headers in order and hands file entries to a callback; extract,
 * list and unpack_all build on it, and the public functions around them first wrap a path or a
 * memory block in a Source. An entry's data then passes through entry_unpackable, read_packed and,
 * unless it is stored, unpack_run, whose UnpackState must be carried from entry to entry through a
 * solid run. Failures return false with their text in the per-thread g_error.
 */
#include "data/archive/archive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "data/archive/unpack.h"

namespace {

thread_local char g_error[256];

// Returns false so that a caller can set the message and leave in one statement. No argument may
// point into g_error, which is being overwritten while the arguments are read.
bool fail(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::vsnprintf(g_error, sizeof g_error, format, args);
    va_end(args);
    return false;
}

// ---------------------------------------------------------------------------
// CRC-32

struct CrcTable {
    // t[0] is the plain one-byte table. t[j][i] is the effect of byte i followed by j zero bytes,
    // which lets archive_crc32 take eight bytes with eight lookups.
    std::uint32_t t[8][256];
    CrcTable()
    {
        for (std::uint32_t i = 0; i < 256; ++i) {
            std::uint32_t c = i;
            for (int k = 0; k < 8; ++k)
                c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
            t[0][i] = c;
        }
        for (int j = 1; j < 8; ++j)
            for (std::uint32_t i = 0; i < 256; ++i)
                t[j][i] = (t[j - 1][i] >> 8) ^ t[0][t[j - 1][i] & 0xFF];
    }
};

const CrcTable& crc_table()
{
    // Built on first use; the language runs this initialisation once even when several threads
    // arrive together.
    static const CrcTable table;
    return table;
}

// ---------------------------------------------------------------------------
// The archive's bytes: a file read on demand, or an image in memory.

struct Source {
    // A non-null memory selects the in-memory path, and fd is then not looked at.
    const unsigned char* memory = nullptr;
    int fd = -1;
    std::uint64_t size = 0;
    // A file is read through one small window: the headers a walk reads lie
    // close together, or each in a window of its own, one read apiece.
    mutable unsigned char window[4096];
    // The window holds the file's bytes from window_at up to window_at + window_size; a size of 0
    // means nothing is cached. It is mutable because reading through a const Source refills it.
    mutable std::uint64_t window_at = 0;
    mutable std::size_t window_size = 0;
};

// pread may deliver fewer bytes than asked, so this loops until the count is met and retries after
// a signal. Reaching the end of the file early counts as failure, and destination may then be
// partly written.
bool read_at(int fd, std::uint64_t offset, unsigned char* destination, std::size_t count)
{
    while (count > 0) {
        const ssize_t n = ::pread(fd, destination, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        destination += n;
        offset += static_cast<std::uint64_t>(n);
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool source_read(const Source& src, std::uint64_t offset, void* destination, std::size_t count)
{
    // Compared by subtraction so that offset + count cannot wrap. With size 100, offset 90 and
    // count 20, 20 > 10 refuses the read.
    if (offset > src.size || count > src.size - offset)
        return false;
    if (src.memory) {
        std::memcpy(destination, src.memory + offset, count);
        return true;
    }
    if (count == 0)
        return true;
    // A request larger than the window goes straight to the destination and leaves the cached
    // bytes as they were.
    if (count > sizeof src.window)
        return read_at(src.fd, offset, static_cast<unsigned char*>(destination), count);
    // A miss refills from the requested offset onward, so reading a block's first 7 bytes usually
    // brings in the rest of its header as well. Near the end of the file the window is filled only
    // with what is left.
    if (offset < src.window_at || offset + count > src.window_at + src.window_size) {
        const std::uint64_t left = src.size - offset;
        const std::size_t n = left < sizeof src.window ? static_cast<std::size_t>(left) : sizeof src.window;
        // Marked empty before the read, because a failed read may already have overwritten part of
        // the old contents.
        src.window_size = 0;
        if (!read_at(src.fd, offset, src.window, n))
            return false;
        src.window_at = offset;
        src.window_size = n;
    }
    std::memcpy(destination, src.window + (offset - src.window_at), count);
    return true;
}

// Fields are little-endian and assembled byte by byte, so neither alignment nor the host's byte
// order matters: the bytes 34 12 give 0x1234.
inline std::uint16_t u16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
inline std::uint32_t u32(const unsigned char* p)
{
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

constexpr unsigned char kMarker[7] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
constexpr unsigned char kMarker5[8] = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x01, 0x00};

enum : std::uint8_t { kMainHead = 0x73, kFileHead = 0x74, kEndHead = 0x7B };
// The same bit means different things in different block types, so a constant must be tested only
// on its own kind of header: 0x0008 is solid in the main header but a comment in a file header.
enum : std::uint16_t {
    kMainVolume = 0x0001,
    kMainSolid = 0x0008,
    kMainEncryptedHeaders = 0x0080,
    kFileSplitBefore = 0x0001,
    kFileSplitAfter = 0x0002,
    kFileEncrypted = 0x0004,
    kFileComment = 0x0008,
    kFileSolid = 0x0010,
    // Three bits that must all be set, which is why walk compares with == instead of testing for
    // nonzero.
    kFileDirectory = 0x00E0,
    kFileLarge = 0x0100,
    kFileUnicode = 0x0200,
    kLongBlock = 0x8000,
};

struct Entry {
    ArchiveEntry info;
    // Counted from the start of the archive, just past the entry's header.
    std::uint64_t data_offset;
    bool data_complete;  // the packed data lies inside the archive
};

// The stored check is the low 16 bits of a CRC-32 over everything after its own two bytes. length
// must be at least 2, or the subtraction wraps.
inline bool header_crc_matches(const unsigned char* head, std::size_t length)
{
    return (archive_crc32(0, head + 2, length - 2) & 0xFFFF) == u16(head);
}

// Walks the headers from the start. visit(entry) returns true to stop the walk.
// Returns false with the error set when the archive cannot be read as one.
template <typename Visit> bool walk(const Source& src, bool* solid_archive, Visit&& visit)
{
    unsigned char marker[8];
    // The two markers first differ at the seventh byte, 01 against 00, so testing the longer one
    // first only serves to give a more precise message.
    if (src.size >= 8 && source_read(src, 0, marker, 8) && std::memcmp(marker, kMarker5, 8) == 0)
        return fail("RAR 5 archives are not supported");
    if (src.size < 7 || !source_read(src, 0, marker, 7) || std::memcmp(marker, kMarker, 7) != 0)
        return fail("not a RAR archive");
    std::uint64_t pos = 7;
    std::vector<unsigned char> head;
    bool main_seen = false;
    std::uint32_t files_seen = 0;
    *solid_archive = false;
    // pos is the start of a block here. Each turn reads the 7 bytes common to the block types,
    // learns the header's length from them, then reads the whole header.
    while (pos + 7 <= src.size) {
        unsigned char base[7];
        if (!source_read(src, pos, base, 7))
            return fail("archive header unreadable at %llu", static_cast<unsigned long long>(pos));
        std::uint8_t type = base[2];
        std::uint16_t flags = u16(base + 3);
        std::uint16_t head_size = u16(base + 5);
        // A shorter size could not even cover the bytes just read, and a size of 0 could hold the
        // walk at the same position forever.
        if (head_size < 7)
            return fail("damaged archive header at %llu", static_cast<unsigned long long>(pos));
        head.resize(head_size);
        if (!source_read(src, pos, head.data(), head_size))
            return fail("archive is cut off (in the header at %llu)", static_cast<unsigned long long>(pos));
        // For a block that is skipped, this is the length of the data behind its header. File
        // entries use their own packed size instead, which may need 64 bits.
        std::uint64_t add_size = 0;
        if ((flags & kLongBlock) && head_size >= 11)
            add_size = u32(head.data() + 7);

        if (type == kMainHead) {
            if (head_size < 13)
                return fail("damaged main header");
            // With an embedded archive comment the check covers only the fixed part.
            if (!header_crc_matches(head.data(), head_size) && !header_crc_matches(head.data(), 13))
                return fail("main header CRC mismatch");
            if (flags & kMainEncryptedHeaders)
                return fail("archive headers are encrypted");
            main_seen = true;
            *solid_archive = (flags & kMainSolid) != 0;
            pos += head_size;
            continue;
        }
        if (!main_seen)
            return fail("main header missing");
        // The end block stops the walk successfully, so bytes after it are not looked at.
        if (type == kEndHead)
            return true;
        if (type == kFileHead) {
            if (head_size < 32)
                return fail("damaged file header at %llu", static_cast<unsigned long long>(pos));
            const unsigned char* h = head.data();
            Entry e{};
            ArchiveEntry& info = e.info;
            info.flags = flags;
            std::uint64_t packed = u32(h + 7);
            std::uint64_t unpacked = u32(h + 11);
            info.host_os = h[15];
            info.crc = u32(h + 16);
            info.unpack_version = h[24];
            info.method = h[25];
            std::size_t name_size = u16(h + 26);
            std::size_t name_at = 32;
            // Large entries keep the upper halves of both sizes after the fixed 32 bytes, which
            // moves the name to offset 40. An upper half of 1 with a lower half of 0 means
            // 4294967296 bytes.
            if (flags & kFileLarge) {
                if (head_size < 40)
                    return fail("damaged file header at %llu", static_cast<unsigned long long>(pos));
                packed |= static_cast<std::uint64_t>(u32(h + 32)) << 32;
                unpacked |= static_cast<std::uint64_t>(u32(h + 36)) << 32;
                name_at = 40;
            }
            // Both the name copy and the shorter header check below rely on the name lying inside
            // the header that was read.
            if (name_at + name_size > head_size)
                return fail("damaged file header at %llu (name)", static_cast<unsigned long long>(pos));
            info.packed_size = packed;
            info.unpacked_size = unpacked;
            // The plain name: cut at 259 bytes and, with a Unicode name after it, at its zero.
            std::size_t keep = name_size < 259 ? name_size : 259;
            std::memcpy(info.name, h + name_at, keep);
            info.name[keep] = 0;
            // RAR 2.0 marks each entry that continues the one before; RAR 1.5 file headers
            // have no such flag, and in a solid archive every entry after the first continues.
            info.solid = (flags & kFileSolid) != 0 || (*solid_archive && info.unpack_version < 20 && files_seen > 0);
            info.encrypted = (flags & kFileEncrypted) != 0;
            info.directory = (flags & kFileDirectory) == kFileDirectory;
            // An embedded file comment is left out of the header check.
            info.header_ok = header_crc_matches(h, head_size) ||
                             ((flags & kFileComment) && header_crc_matches(h, name_at + name_size));
            // Directories are not counted, so a first file that follows a directory in an old
            // solid archive is not taken for a continuation.
            if (!info.directory)
                ++files_seen;
            e.data_offset = pos + head_size;
            // The size comes from the header and may be huge, so it is compared with what is left
            // instead of being added to the offset, where it could wrap.
            e.data_complete = e.data_offset <= src.size && packed <= src.size - e.data_offset;
            if (visit(e))
                return true;
            // Tested after the visit, so the callback still gets the entry that is cut off and can
            // report it by itself. Past this point, moving on by packed stays inside the archive.
            if (!e.data_complete)
                return fail("%s: archive is cut off", info.name);
            pos = e.data_offset + packed;
            continue;
        }
        // Comments, old sub-blocks, recovery records and newer sub-headers: skipped.
        pos += head_size + add_size;
    }
    // Less than a block header left over, or a skipped block's data reaching
    // past the end: the archive ends inside a block.
    if (pos != src.size)
        return fail("archive is cut off (in the header at %llu)", static_cast<unsigned long long>(pos));
    return true;
}

// Name comparison: letters without case, '/', '\' and '_' alike, over at most 511 bytes.
void fold_name(const char* from, char* to)
{
    // The target must hold 512 bytes. Only ASCII letters are folded; other bytes have to match
    // exactly. Both "Dir/a.txt" and "dir\A.TXT" become "DIR_A.TXT".
    std::size_t i = 0;
    for (; i < 511 && from[i]; ++i) {
        char c = from[i];
        if (c == '\\' || c == '/')
            c = '_';
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        to[i] = c;
    }
    to[i] = 0;
}

// The wanted name arrives already folded, so only the stored one is folded for each comparison.
bool names_match(const char* wanted_folded, const char* stored)
{
    char folded[512];
    fold_name(stored, folded);
    return std::strcmp(wanted_folded, folded) == 0;
}

// Decides from the header alone whether unpacking may be tried, before memory is taken for the
// output. Messages have to start with the entry's name and ": ", because unpack_all strips that
// prefix. The size test for compressed entries means that a stated 1048576 bytes needs at least
// 256 packed ones.
bool entry_unpackable(const Entry& e)
{
    const ArchiveEntry& i = e.info;
    if (!e.info.header_ok)
        return fail("%s: file header CRC mismatch", i.name);
    if (i.flags & (kFileSplitBefore | kFileSplitAfter))
        return fail("%s: entry continues in another volume", i.name);
    if (i.encrypted)
        return fail("%s: entry is encrypted (archives are read without a password)", i.name);
    if (i.unpack_version < 13 || i.unpack_version > 20)
        return fail("%s: unsupported unpack version %u", i.name, i.unpack_version);
    if (i.method < 0x30 || i.method > 0x35)
        return fail("%s: unknown method 0x%02x", i.name, i.method);
    if (i.unpacked_size > kArchiveMaxEntrySize)
        return fail("%s: entry too large (%llu bytes)", i.name, static_cast<unsigned long long>(i.unpacked_size));
    // Stored data is copied by its unpacked size, so a larger value than the packed size would
    // read past the packed bytes.
    if (i.method == 0x30 && i.packed_size != i.unpacked_size)
        return fail("%s: stored entry with mismatched sizes", i.name);
    // One bit of packed data yields at most a few hundred bytes: a larger stated
    // size is a damaged header, and must not decide how much memory is taken.
    if (i.method != 0x30 && i.unpacked_size / 4096 > i.packed_size)
        return fail("%s: stated size does not fit the packed size", i.name);
    // read_packed depends on this: for an archive in memory it hands out a pointer without a
    // bounds check of its own.
    if (!e.data_complete)
        return fail("%s: archive is cut off", i.name);
    return true;
}

// For an archive in memory the result points into the archive itself and buffer stays untouched.
// For a file it points into buffer and lasts only until that buffer is used again. Call it after
// entry_unpackable has accepted the entry.
bool read_packed(const Source& src, const Entry& e, std::vector<unsigned char>& buffer, const unsigned char** data)
{
    std::size_t n = static_cast<std::size_t>(e.info.packed_size);
    if (src.memory) {
        *data = src.memory + e.data_offset;
        return true;
    }
    buffer.resize(n);
    if (!source_read(src, e.data_offset, buffer.data(), n))
        return fail("%s: archive unreadable", e.info.name);
    *data = buffer.data();
    return true;
}

// On success *bytes is a malloc block that passes to the caller, non-null even for an empty entry.
// On failure the outputs that were given are null and 0, and the block has been freed.
bool extract(const Source& src, const char* name, unsigned char** bytes, std::uint32_t* size)
{
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    if (!name || !bytes || !size)
        return fail("no name given");
    char wanted[512];
    fold_name(name, wanted);

    std::vector<Entry> entries;
    bool solid_archive = false;
    bool found = false;
    // Keeps the file entries up to the match, since a solid target may need the ones before it.
    // The first match ends the walk, so a later entry of the same name is not reached and damage
    // behind the match does not matter.
    bool walked = walk(src, &solid_archive, [&](const Entry& e) {
        if (e.info.directory)
            return false;
        entries.push_back(e);
        found = names_match(wanted, e.info.name);
        return found;
    });
    if (!walked)
        return false;
    if (!found)
        return fail("%s: not in the archive", name);
    // The walk stopped at the match, so the wanted entry is the last one collected.
    const Entry& target = entries.back();
    if (!entry_unpackable(target))
        return false;
    if (target.info.unpacked_size > 0xFFFFFFFFull)
        return fail("%s: entry too large", name);
    std::uint32_t count = static_cast<std::uint32_t>(target.info.unpacked_size);
    // malloc(0) may return null, which would pass for a lack of memory, so an empty entry gets one
    // byte.
    auto* block = static_cast<unsigned char*>(std::malloc(count ? count : 1));
    if (!block)
        return fail("%s: out of memory", name);

    std::vector<unsigned char> buffer;
    const unsigned char* packed = nullptr;
    if (target.info.method == 0x30) {
        if (!read_packed(src, target, buffer, &packed)) {
            std::free(block);
            return false;
        }
        if (count)
            std::memcpy(block, packed, count);
    } else {
        // A solid entry continues from the entries before it: unpack them in turn,
        // from the last one that starts afresh.
        std::size_t first = entries.size() - 1;
        // Goes back to the nearest compressed entry that is not solid, or to the first entry if
        // there is none. Stored entries are passed over because they do not go through the
        // unpacker. For A fresh, B stored, C solid and D solid as the target, first goes from 3 to
        // 0, and A, C and D are run.
        if (target.info.solid) {
            while (first > 0) {
                --first;
                const ArchiveEntry& i = entries[first].info;
                if (i.method != 0x30 && !i.solid)
                    break;
            }
        }
        // The total covers the whole chain, not just the target, because one state unpacks all of
        // it.
        std::uint64_t output = 0;
        for (std::size_t k = first; k < entries.size(); ++k)
            if (entries[k].info.method != 0x30)
                output += entries[k].info.unpacked_size;
        std::unique_ptr<UnpackState> state = unpack_create(output);
        if (!state) {
            std::free(block);
            return fail("%s: out of memory", name);
        }
        for (std::size_t k = first; k < entries.size(); ++k) {
            const Entry& e = entries[k];
            bool last = k + 1 == entries.size();
            if (e.info.method == 0x30 && !last)
                continue;
            // The target was checked before the block was allocated, so only the entries leading
            // up to it are checked here.
            if (!last && !entry_unpackable(e)) {
                std::free(block);
                // The inner reason is copied out first because fail writes to g_error, where it is
                // stored.
                char reason[256];
                std::snprintf(reason, sizeof reason, "%s", g_error);
                return fail("%s: needs an earlier solid entry that cannot be unpacked (%s)", name, reason);
            }
            if (!read_packed(src, e, buffer, &packed)) {
                std::free(block);
                return false;
            }
            const char* why = "";
            // Versions 13 to 19 are run as 15; entry_unpackable has already turned away anything
            // outside 13 to 20.
            int version = e.info.unpack_version == 20 ? 20 : 15;
            // Earlier entries are run with a null output, just for the state they leave behind;
            // only the target fills block. Their own CRCs are not compared, so damage there shows
            // up in the target's check.
            if (!unpack_run(*state, version, e.info.solid, packed, static_cast<std::size_t>(e.info.packed_size),
                            last ? block : nullptr, e.info.unpacked_size, &why)) {
                std::free(block);
                return fail("%s: %s", e.info.name, why);
            }
        }
    }
    std::uint32_t crc = archive_crc32(0, block, count);
    if (crc != target.info.crc) {
        std::free(block);
        return fail("%s: CRC mismatch (got %08X, header says %08X)", name, crc, target.info.crc);
    }
    *bytes = block;
    *size = count;
    g_error[0] = 0;
    return true;
}

}  // namespace

// Start with crc 0. Passing an earlier result continues the checksum over data that comes in
// pieces, because the inversion on entry undoes the one on return.
std::uint32_t archive_crc32(std::uint32_t crc, const void* data, std::size_t size)
{
    const CrcTable& t = crc_table();
    const auto* p = static_cast<const unsigned char*>(data);
    crc = ~crc;
    // The running CRC is mixed into the first four bytes, then byte k is looked up in table 7 - k,
    // since 7 - k bytes follow it in the group. The up to seven bytes left over go through t[0]
    // singly.
    while (size >= 8) {
        std::uint32_t a = crc ^ (static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
                                 static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
        crc = t.t[7][a & 0xFF] ^ t.t[6][(a >> 8) & 0xFF] ^ t.t[5][(a >> 16) & 0xFF] ^ t.t[4][a >> 24] ^ t.t[3][p[4]] ^
              t.t[2][p[5]] ^ t.t[1][p[6]] ^ t.t[0][p[7]];
        p += 8;
        size -= 8;
    }
    while (size--)
        crc = t.t[0][(crc ^ *p++) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// Points at this thread's buffer, so the text must be copied if it has to outlast the next archive
// call. A successful extract, list or unpack leaves it empty.
const char* archive_error() { return g_error; }

bool archive_extract_memory(const unsigned char* data, std::size_t data_size, const char* name, unsigned char** bytes,
                            std::uint32_t* size)
{
    Source src;
    src.memory = data;
    src.size = data ? data_size : 0;
    // A null memory would make the Source count as a file, so missing input gets a real address
    // with size 0. Nothing is read from it, and walk reports that it is not a RAR archive.
    static const unsigned char nothing = 0;
    if (!src.memory)
        src.memory = &nothing;
    return extract(src, name, bytes, size);
}

namespace {

// On success the caller must call close_source; on failure no descriptor is left open.
bool open_source(const char* archive, Source& src)
{
    if (!archive)
        return fail("no archive given");
    src.fd = ::open(archive, O_RDONLY | O_CLOEXEC);
    if (src.fd < 0)
        return fail("%s: cannot open", archive);
    struct stat st {};
    if (::fstat(src.fd, &st) != 0 || st.st_size < 0) {
        ::close(src.fd);
        src.fd = -1;
        return fail("%s: cannot read", archive);
    }
    // The size is taken once. If the file shrinks afterwards, reads past its new end fail in
    // read_at.
    src.size = static_cast<std::uint64_t>(st.st_size);
    return true;
}

void close_source(Source& src)
{
    if (src.fd >= 0)
        ::close(src.fd);
    src.fd = -1;
}

}  // namespace

bool archive_extract(const char* archive, const char* name, unsigned char** bytes, std::uint32_t* size)
{
    // Cleared here as well, because extract is not reached when the archive cannot be opened.
    if (bytes)
        *bytes = nullptr;
    if (size)
        *size = 0;
    Source src;
    if (!open_source(archive, src))
        return false;
    bool ok = extract(src, name, bytes, size);
    close_source(src);
    return ok;
}

namespace {

// Entries ahead of a damaged spot have already been given to the visitor by the time this returns
// false.
bool list(const Source& src, void (*visit)(const ArchiveEntry& entry, void* context), void* context, bool* solid)
{
    bool solid_archive = false;
    // Returning false keeps the walk going to the end; directories are passed on too.
    bool ok = walk(src, &solid_archive, [&](const Entry& e) {
        if (visit)
            visit(e.info, context);
        return false;
    });
    // Filled in even after a failure; it stays false if the main header was not accepted.
    if (solid)
        *solid = solid_archive;
    if (ok)
        g_error[0] = 0;
    return ok;
}

}  // namespace

bool archive_list(const char* archive, void (*visit)(const ArchiveEntry& entry, void* context), void* context,
                  bool* solid)
{
    Source src;
    if (!open_source(archive, src))
        return false;
    bool ok = list(src, visit, context, solid);
    close_source(src);
    return ok;
}

bool archive_list_memory(const unsigned char* data, std::size_t data_size,
                         void (*visit)(const ArchiveEntry& entry, void* context), void* context, bool* solid)
{
    static const unsigned char nothing = 0;
    Source src;
    src.memory = data ? data : &nothing;
    src.size = data ? data_size : 0;
    return list(src, visit, context, solid);
}

namespace {

// Collects the headers first, then unpacks in archive order with one state. A failed walk does not
// stop it: the entries found up to then are still delivered before false is returned. A single bad
// entry is reported to the visitor with a reason and does not change the result. visit must not be
// null, as it is called without a test.
bool unpack_all(const Source& src, ArchiveUnpackVisit visit, void* context)
{
    std::vector<Entry> entries;
    bool solid_archive = false;
    bool walked = walk(src, &solid_archive, [&](const Entry& e) {
        entries.push_back(e);
        return false;
    });
    // Unpacking may overwrite g_error, so the walk's message is kept until the end.
    char walk_error[sizeof g_error];
    std::snprintf(walk_error, sizeof walk_error, "%s", g_error);

    // Entries above the size limit are refused later, so their stated sizes stay out of the sum.
    std::uint64_t output = 0;
    for (const Entry& e : entries)
        if (!e.info.directory && e.info.method != 0x30 && e.info.unpacked_size <= kArchiveMaxEntrySize)
            output += e.info.unpacked_size;
    std::unique_ptr<UnpackState> state;
    std::vector<unsigned char> buffer, block;
    bool chain_broken = false;  // a compressed entry failed: solid ones after it cannot come out
    for (const Entry& e : entries) {
        const ArchiveEntry& i = e.info;
        if (i.directory) {
            visit(i, nullptr, 0, nullptr, context);
            continue;
        }
        const bool compressed = i.method != 0x30;
        // A stored entry does not go through the unpacker, so its solid flag is ignored and its
        // failure does not break the chain.
        const bool continues = compressed && i.solid;
        // A fresh compressed entry ends an earlier failure. If A fails, solid B is refused, but
        // fresh C and solid D after it can still come out.
        if (compressed && !continues)
            chain_broken = false;
        auto refuse = [&](const char* reason) {
            if (compressed)
                chain_broken = true;
            // The reason without the entry's name in front: the visitor has it.
            const std::size_t n = std::strlen(i.name);
            // For the entry "a.txt", the reason "a.txt: entry is encrypted" is passed on from
            // "entry" onward. The pointer just moves forward in the same text, so the visitor has
            // to copy it to keep it.
            if (std::strncmp(reason, i.name, n) == 0 && std::strncmp(reason + n, ": ", 2) == 0)
                reason += n + 2;
            visit(i, nullptr, 0, reason, context);
        };
        if (!entry_unpackable(e)) {
            refuse(g_error);
            continue;
        }
        if (continues && chain_broken) {
            refuse("needs an earlier solid entry that cannot be unpacked");
            continue;
        }
        const unsigned char* packed = nullptr;
        if (!read_packed(src, e, buffer, &packed)) {
            refuse(g_error);
            continue;
        }
        const std::size_t count = static_cast<std::size_t>(i.unpacked_size);
        // At least one byte, so that an empty entry is given a usable pointer and differs from a
        // failure, which is reported with null.
        block.resize(count ? count : 1);
        if (!compressed) {
            if (count)
                std::memcpy(block.data(), packed, count);
        } else {
            // Created at the first compressed entry that gets this far and then reused, since
            // solid entries need what the earlier ones left in it.
            if (!state && !(state = unpack_create(output))) {
                refuse("out of memory");
                continue;
            }
            const char* why = "";
            int version = i.unpack_version == 20 ? 20 : 15;
            if (!unpack_run(*state, version, continues, packed, static_cast<std::size_t>(i.packed_size), block.data(),
                            i.unpacked_size, &why)) {
                refuse(why);
                continue;
            }
        }
        std::uint32_t crc = archive_crc32(0, block.data(), count);
        if (crc != i.crc) {
            // Reported without refuse, which would set chain_broken and turn away the solid
            // entries that follow.
            char reason[96];
            std::snprintf(reason, sizeof reason, "CRC mismatch (got %08X, header says %08X)", crc, i.crc);
            // The window is right even when the bytes are not: the entries
            // after it decode as they were packed.
            visit(i, nullptr, 0, reason, context);
            continue;
        }
        // The bytes are valid only during the call: block is used again for the next entry.
        visit(i, block.data(), count, nullptr, context);
    }
    if (!walked) {
        // Entries may have been delivered successfully since, but the caller is still told why the
        // walk ended early.
        std::snprintf(g_error, sizeof g_error, "%s", walk_error);
        return false;
    }
    g_error[0] = 0;
    return true;
}

}  // namespace

bool archive_unpack_all(const char* archive, ArchiveUnpackVisit visit, void* context)
{
    Source src;
    if (!open_source(archive, src))
        return false;
    // The visitor runs while the archive is still open, because packed data is read entry by
    // entry.
    bool ok = unpack_all(src, visit, context);
    close_source(src);
    return ok;
}

bool archive_unpack_all_memory(const unsigned char* data, std::size_t data_size, ArchiveUnpackVisit visit,
                               void* context)
{
    static const unsigned char nothing = 0;
    Source src;
    src.memory = data ? data : &nothing;
    src.size = data ? data_size : 0;
    return unpack_all(src, visit, context);
}
