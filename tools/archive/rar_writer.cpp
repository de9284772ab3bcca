/*
 * Builds a RAR 2.x archive in memory from byte buffers. A hash-chain match finder turns the bytes
 * into literal and match tokens; the encoder cuts these into blocks, counts their symbols, derives
 * Huffman tables and writes tables and codes as one bit stream. The archive builder then puts a
 * checksummed header before each packed or plain body. In a solid archive one matcher and one
 * encoder serve all entries, so entries must be handled in order: the match history and the
 * current code tables carry over from one to the next.
 */
#include "archive/rar_writer.h"

#include <algorithm>
#include <cstring>
#include <queue>

#include "data/archive/archive.h"
#include "data/archive/rar20_codes.h"

namespace {

// ---------------------------------------------------------------------------
// Bit output, most significant bit first.

struct BitOut {
    std::vector<std::uint8_t> bytes;
    // Only the low `count` bits are pending. Bits above them were already written and are left to
    // shift out of the top.
    std::uint64_t acc = 0;
    int count = 0;

    // Takes at most 31 bits, because the mask shifts a 32-bit one; higher bits of `value` are cut
    // off. On return fewer than 8 bits are pending. Example: put(5, 3) then put(1, 6) gives
    // 101000001, so 0xA0 is written and a single 1 bit waits.
    void put(std::uint32_t value, int bits)
    {
        if (bits == 0)
            return;
        acc = (acc << bits) | (value & ((1u << bits) - 1));
        count += bits;
        while (count >= 8) {
            count -= 8;
            bytes.push_back(static_cast<std::uint8_t>(acc >> count));
        }
    }
    // Pads the last partial byte with zero bits on its low side; on a byte boundary nothing is
    // added.
    void finish()
    {
        if (count > 0)
            bytes.push_back(static_cast<std::uint8_t>(acc << (8 - count)));
        count = 0;
        acc = 0;
    }
};

// ---------------------------------------------------------------------------
// Huffman code lengths (at most `limit` bits) and canonical codes.

void code_lengths(const std::vector<std::uint32_t>& freq_in, int limit, std::vector<std::uint8_t>& lengths)
{
    const int n = static_cast<int>(freq_in.size());
    lengths.assign(n, 0);
    std::vector<std::uint32_t> freq = freq_in;
    // Every table gets at least two codes so that no reader meets a one-symbol code.
    int used = 0;
    for (auto f : freq)
        used += f != 0;
    // The lowest unused symbols are drafted with weight 1. A block without matches thus gets
    // distance slots 0 and 1, each with a one-bit code.
    for (int i = 0; used < 2 && i < n; ++i)
        if (freq[i] == 0) {
            freq[i] = 1;
            ++used;
        }
    // Each round builds a full Huffman tree and measures its depth. If a code is longer than
    // `limit`, the weights are flattened and the tree is built again.
    for (;;) {
        struct Node {
            std::uint64_t weight;
            int index;
        };
        // The tree is kept only as parent links, -1 marking the root. Leaves come first, and each
        // merged node is appended after its children.
        std::vector<int> parent;
        std::vector<Node> nodes;
        // std::priority_queue serves its largest element first, so the order is reversed to yield
        // the lightest node. Ties go to the lower index, which keeps the output the same on every
        // run.
        auto cmp = [](const Node& a, const Node& b) {
            return a.weight != b.weight ? a.weight > b.weight : a.index > b.index;
        };
        std::priority_queue<Node, std::vector<Node>, decltype(cmp)> queue(cmp);
        std::vector<int> leaf_node(n, -1);
        for (int i = 0; i < n; ++i)
            if (freq[i]) {
                leaf_node[i] = static_cast<int>(parent.size());
                parent.push_back(-1);
                queue.push({freq[i], leaf_node[i]});
            }
        while (queue.size() > 1) {
            Node a = queue.top();
            queue.pop();
            Node b = queue.top();
            queue.pop();
            int id = static_cast<int>(parent.size());
            parent.push_back(-1);
            parent[a.index] = id;
            parent[b.index] = id;
            queue.push({a.weight + b.weight, id});
        }
        int longest = 0;
        for (int i = 0; i < n; ++i) {
            if (leaf_node[i] < 0)
                continue;
            // The code length of a symbol is the number of steps from its leaf up to the root.
            int depth = 0;
            for (int k = leaf_node[i]; parent[k] >= 0; k = parent[k])
                ++depth;
            lengths[i] = static_cast<std::uint8_t>(depth);
            longest = std::max(longest, depth);
        }
        if (longest <= limit)
            return;
        // Halving rounds up (5 becomes 3, 1 stays 1), so a used symbol never drops to zero and
        // loses its code. Repeated rounds draw the weights together, which makes the tree flatter.
        for (auto& f : freq)
            if (f)
                f = (f + 1) / 2;
    }
}

// Codes follow from the lengths alone, so only lengths need to be sent. Within one length, codes
// rise with the symbol number. Lengths {2, 1, 2} give codes 10, 0 and 11. No length may exceed 15,
// the last index of the counters.
void canonical_codes(const std::vector<std::uint8_t>& lengths, std::vector<std::uint32_t>& codes)
{
    codes.assign(lengths.size(), 0);
    int per_length[16] = {};
    for (auto l : lengths)
        ++per_length[l];
    per_length[0] = 0;
    std::uint32_t next[16] = {};
    std::uint32_t code = 0;
    for (int len = 1; len <= 15; ++len) {
        next[len] = code;
        code = (code + static_cast<std::uint32_t>(per_length[len])) << 1;
    }
    for (std::size_t i = 0; i < lengths.size(); ++i)
        if (lengths[i])
            codes[i] = next[lengths[i]]++;
}

// ---------------------------------------------------------------------------
// RAR 2.0 symbols

using rar20::kBC;
using rar20::kDC;
using rar20::kDistBase;
using rar20::kDistBits;
using rar20::kLengthBase;
using rar20::kLengthBits;
using rar20::kNC;
using rar20::kRC;
constexpr int kTableSize = kNC + kDC + kRC;

// Searches down from the top for the last slot whose base does not exceed `v`; the first base must
// not be above `v`, or the search would not stop in the table.
int length_slot(std::uint32_t v)
{
    int slot = 27;
    while (kLengthBase[slot] > v)
        --slot;
    return slot;
}

int distance_slot(std::uint32_t v)
{
    int slot = 47;
    while (kDistBase[slot] > v)
        --slot;
    return slot;
}

// A RAR 2.0 reader lengthens far matches by this amount by itself, so the encoder subtracts it
// first. A match of length 10 at distance 0x40000 is coded as 10 - 3 - 2 = 5.
inline std::uint32_t length_bonus(std::uint32_t distance)
{
    return (distance >= 0x2000 ? 1u : 0u) + (distance >= 0x40000 ? 1u : 0u);
}

// A literal (length 0) or a match.
struct Token {
    std::uint32_t length;
    std::uint32_t value;  // literal byte or distance
};

// ---------------------------------------------------------------------------
// Match finder: hash chains over the whole history.

constexpr std::uint32_t kMaxDistance = 0xFFF00;  // inside the 1 MiB dictionary
constexpr int kHashBits = 19;
constexpr std::uint32_t kNiceLength = 64;  // a match this long ends the search
// Limits the candidates tried per position, so that very repetitive data does not make the search
// slow.
constexpr int kChainDepth = 48;

// Borrows the data, which must stay in place while the matcher is used. Positions are kept as
// signed 32-bit values, with -1 ending a chain.
struct Matcher {
    const std::uint8_t* data;
    std::size_t size;
    // Newest position for each hash value; `prev` links each position to the next older one with
    // the same hash.
    std::vector<std::int32_t> head;
    std::vector<std::int32_t> prev;
    std::size_t inserted = 0;

    // Chains live in a ring as long as the dictionary (or the data, when shorter):
    // older links are never followed.
    std::size_t ring;
    int hash_bits;
    Matcher(const std::uint8_t* d, std::size_t n) : data(d), size(n)
    {
        hash_bits = 10;
        while (hash_bits < kHashBits && (std::size_t{1} << hash_bits) < n)
            ++hash_bits;
        // A power of two lets a mask replace the modulo; 5000 bytes get a ring of 8192. At its
        // full 1 MiB the ring is longer than kMaxDistance, so a link still within reach has not
        // been overwritten.
        ring = 1u << 10;
        while (ring < (1u << 20) && ring < n)
            ring <<= 1;
        head.assign(std::size_t{1} << hash_bits, -1);
        prev.assign(ring, -1);
    }

    // Reads three bytes, so callers must check that they exist. The top bits of the product are
    // kept because they depend on all the input bits.
    std::uint32_t hash(std::size_t at) const
    {
        std::uint32_t v =
            static_cast<std::uint32_t>(data[at]) << 16 | static_cast<std::uint32_t>(data[at + 1]) << 8 | data[at + 2];
        return (v * 2654435761u) >> (32 - hash_bits);
    }
    void insert_up_to(std::size_t end)
    {
        for (; inserted < end; ++inserted) {
            // The last two positions have too few bytes to hash; they are skipped but still
            // counted as inserted.
            if (inserted + 3 > size)
                continue;
            std::uint32_t h = hash(inserted);
            prev[inserted & (ring - 1)] = head[h];
            head[h] = static_cast<std::int32_t>(inserted);
        }
    }
    // Longest usable match at `at` (positions before `floor` are off limits).
    void find(std::size_t at, std::size_t floor, std::size_t end, std::uint32_t& best_len, std::uint32_t& best_dist)
    {
        // A length of zero tells the caller that no match was found.
        best_len = 0;
        best_dist = 0;
        if (at + 3 > end)
            return;
        std::size_t max_here = end - at;
        int depth = kChainDepth;
        for (std::int32_t cand = head[hash(at)]; cand >= 0 && depth-- > 0;
             cand = prev[static_cast<std::size_t>(cand) & (ring - 1)]) {
            auto c = static_cast<std::size_t>(cand);
            if (c >= at)
                continue;
            // Chains run from newest to oldest, so once one candidate is too far back, all later
            // ones are too and the search can end.
            if (c < floor || at - c > kMaxDistance)
                break;
            auto distance = static_cast<std::uint32_t>(at - c);
            // The longest codable match grows with the bonus, since the reader adds it on top. It
            // is then cut at `end`, so no match runs into the next entry.
            std::uint32_t limit = 258 + length_bonus(distance);
            if (limit > max_here)
                limit = static_cast<std::uint32_t>(max_here);
            // A candidate can only win if it also matches at offset best_len, so that byte is
            // tested first to avoid most full comparisons. The limit test keeps this read in
            // range.
            if (best_len >= limit || data[c + best_len] != data[at + best_len])
                continue;
            std::uint32_t len = 0;
            // The source may run past `at` and overlap the target. In a run of equal bytes,
            // distance 1 can therefore cover the whole run.
            while (len < limit && data[c + len] == data[at + len])
                ++len;
            // Far matches must be longer, or the coded length would fall below zero: at distance
            // 0x2000 the minimum is 4. Equal lengths keep the earlier find, which is the nearer
            // one.
            if (len >= 3 + length_bonus(distance) && len > best_len) {
                best_len = len;
                best_dist = distance;
                if (len == limit || len >= kNiceLength)
                    break;
            }
        }
    }
};

// Turns data[begin, end) into tokens; matches may reach back to `floor`.
void tokenize(Matcher& m, std::size_t floor, std::size_t begin, std::size_t end, std::vector<Token>& tokens)
{
    std::size_t at = begin;
    while (at < end) {
        m.insert_up_to(at);
        std::uint32_t len, dist;
        m.find(at, floor, end, len, dist);
        if (len && len < kNiceLength && at + 1 < end) {
            // One step of lazy evaluation: a longer match one byte later wins.
            m.insert_up_to(at + 1);
            std::uint32_t len2, dist2;
            m.find(at + 1, floor, end, len2, dist2);
            // The later match must gain at least two bytes to pay for the extra literal: against 5
            // here, 6 there is refused and 7 is taken.
            if (len2 > len + 1) {
                tokens.push_back({0, m.data[at]});
                ++at;
                len = len2;
                dist = dist2;
            }
        }
        if (len) {
            tokens.push_back({len, dist});
            // The positions covered by the match are not lost to the chains; the next insert_up_to
            // call adds them.
            at += len;
        } else {
            tokens.push_back({0, m.data[at]});
            ++at;
        }
    }
    // Completes the chains for this range, so that the next entry of a solid archive can match its
    // tail.
    m.insert_up_to(end);
}

// ---------------------------------------------------------------------------
// Block encoder

struct Encoder {
    BitOut out;
    bool have_tables = false;           // a reader already holds tables from an earlier block
    std::vector<std::uint8_t> lengths;  // the current table (kTableSize)
    std::vector<std::uint32_t> codes;

    void put_symbol(int symbol) { out.put(codes[symbol], lengths[symbol]); }

    void write_tables(const std::vector<std::uint8_t>& table)
    {
        // The switch symbol must be written with the old codes, which is why it goes out before
        // `lengths` and `codes` are replaced below.
        if (have_tables)
            put_symbol(269);  // switch to new tables
        // Run-length symbols of the table: 0-15 lengths, 16 repeat, 17/18 zero runs.
        struct Item {
            int symbol;
            std::uint32_t extra;
            int bits;
        };
        std::vector<Item> items;
        int i = 0;
        // The three tables are treated as one sequence, so a run may cross from one into the next.
        while (i < kTableSize) {
            int v = table[i];
            int run = 1;
            while (i + run < kTableSize && table[i + run] == v)
                ++run;
            if (v == 0 && run >= 3) {
                // Zero runs of 3 to 10 use symbol 17 and runs of 11 to 138 use 18. 150 zeros
                // become 18 with extra 127, then 18 with extra 1 for the remaining 12.
                int r = std::min(run, 138);
                if (r >= 11)
                    items.push_back({18, static_cast<std::uint32_t>(r - 11), 7});
                else
                    items.push_back({17, static_cast<std::uint32_t>(r - 3), 3});
                i += r;
                continue;
            }
            items.push_back({v, 0, 0});
            ++i;
            --run;
            // Symbol 16 repeats the previous length 3 to 6 times, so the value itself goes first.
            // Nine equal lengths become the value, one repeat of six, and two single values
            // written by the outer loop.
            while (run >= 3) {
                int r = std::min(run, 6);
                items.push_back({16, static_cast<std::uint32_t>(r - 3), 2});
                i += r;
                run -= r;
            }
        }
        std::vector<std::uint32_t> freq(kBC, 0);
        for (auto& it : items)
            ++freq[it.symbol];
        std::vector<std::uint8_t> bl;
        // The limit of 15 is what fits in the four bits each of these lengths takes.
        code_lengths(freq, 15, bl);
        std::vector<std::uint32_t> bc;
        canonical_codes(bl, bc);
        out.put(0, 2);  // LZ block, old table cleared
        for (int k = 0; k < kBC; ++k)
            out.put(bl[k], 4);
        for (auto& it : items) {
            out.put(bc[it.symbol], bl[it.symbol]);
            out.put(it.extra, it.bits);
        }
        // Three separate codes: literals/lengths, distances, repeat lengths.
        lengths = table;
        codes.assign(kTableSize, 0);
        // Each part is numbered from code zero on its own, but all share one array. Distance
        // symbols are therefore addressed with an offset of kNC.
        const int bounds[4] = {0, kNC, kNC + kDC, kTableSize};
        for (int part = 0; part < 3; ++part) {
            std::vector<std::uint8_t> sub(lengths.begin() + bounds[part], lengths.begin() + bounds[part + 1]);
            std::vector<std::uint32_t> sub_codes;
            canonical_codes(sub, sub_codes);
            std::copy(sub_codes.begin(), sub_codes.end(), codes.begin() + bounds[part]);
        }
        have_tables = true;
    }

    void write_block(const Token* tokens, std::size_t count)
    {
        // `rep` stays at zero because no token uses repeat lengths; code_lengths still gives that
        // table two codes.
        std::vector<std::uint32_t> lit(kNC, 0), dist(kDC, 0), rep(kRC, 0);
        for (std::size_t k = 0; k < count; ++k) {
            const Token& t = tokens[k];
            if (t.length == 0) {
                ++lit[t.value];
            } else {
                ++lit[270 + length_slot(t.length - 3 - length_bonus(t.value))];
                ++dist[distance_slot(t.value - 1)];
            }
        }
        // Without a count, 269 could end up with length zero, and the next switch would then write
        // no bits at all.
        lit[269] += 1;  // keep a code for the table switch
        std::vector<std::uint8_t> a, b, c;
        code_lengths(lit, 15, a);
        code_lengths(dist, 15, b);
        code_lengths(rep, 15, c);
        std::vector<std::uint8_t> table;
        table.insert(table.end(), a.begin(), a.end());
        table.insert(table.end(), b.begin(), b.end());
        table.insert(table.end(), c.begin(), c.end());
        write_tables(table);
        // This pass must derive the same slots as the counting pass; a symbol that was not counted
        // may have no code.
        for (std::size_t k = 0; k < count; ++k) {
            const Token& t = tokens[k];
            if (t.length == 0) {
                put_symbol(static_cast<int>(t.value));
                continue;
            }
            std::uint32_t v = t.length - 3 - length_bonus(t.value);
            int ls = length_slot(v);
            put_symbol(270 + ls);
            // The symbol names only the slot; the extra bits give the offset from its base.
            out.put(v - kLengthBase[ls], kLengthBits[ls]);
            int ds = distance_slot(t.value - 1);
            put_symbol(kNC + ds);
            out.put(t.value - 1 - kDistBase[ds], kDistBits[ds]);
        }
    }

    std::vector<std::uint8_t> encode(const std::vector<Token>& tokens)
    {
        // Only the bit buffer is reset. Tables stay from the previous call, so a continued solid
        // entry opens with a switch symbol in the old codes.
        out = BitOut{};
        constexpr std::size_t kBlockTokens = 1u << 15;
        std::size_t at = 0;
        // Runs at least once, so an empty token list still yields a block with tables. 70000
        // tokens make blocks of 32768, 32768 and 4464.
        do {
            std::size_t n = std::min(kBlockTokens, tokens.size() - at);
            write_block(tokens.data() + at, n);
            at += n;
        } while (at < tokens.size());
        out.finish();
        // Two spare bytes: some readers fetch 16 bits ahead of the last code. (Fewer than
        // five, so no reader takes them for a table switch at the end of the entry.)
        out.bytes.push_back(0);
        out.bytes.push_back(0);
        return std::move(out.bytes);
    }
};

// ---------------------------------------------------------------------------
// Archive headers

void put16(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    // Low byte first; bits above the lower 16 are dropped.
    v.push_back(static_cast<std::uint8_t>(x));
    v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x)
{
    put16(v, x & 0xFFFF);
    put16(v, x >> 16);
}

// Stores the low 16 bits of the CRC over everything after the two checksum bytes up to the end of
// the archive. It must run once the header is complete and before any body is appended.
void seal_header(std::vector<std::uint8_t>& archive, std::size_t start)
{
    std::uint32_t crc = archive_crc32(0, archive.data() + start + 2, archive.size() - start - 2) & 0xFFFF;
    archive[start] = static_cast<std::uint8_t>(crc);
    archive[start + 1] = static_cast<std::uint8_t>(crc >> 8);
}

// The upper half packs years since 1980, month and day; the lower half holds the hour from bit 11
// up.
constexpr std::uint32_t kFixedTime = (((2004u - 1980u) << 9 | 6u << 5 | 1u) << 16) | (12u << 11);
constexpr std::uint8_t kHostUnix = 3;
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint16_t kDictionary1M = 0x0080;

}  // namespace

// A fresh encoder holds no tables, so the stream starts with a table instead of a switch symbol
// and can be read on its own.
std::vector<std::uint8_t> rar_writer_compress(const std::uint8_t* data, std::size_t size)
{
    Matcher m(data, size);
    std::vector<Token> tokens;
    tokenize(m, 0, 0, size, tokens);
    Encoder e;
    return e.encode(tokens);
}

std::vector<std::uint8_t> rar_writer_build(const std::vector<RarWriterFile>& files, const RarWriterOptions& options)
{
    std::vector<std::uint8_t> archive = {0x52, 0x61, 0x72, 0x21, 0x1A, 0x07, 0x00};
    std::size_t main_at = archive.size();
    // Placeholder for the checksum that seal_header fills in.
    put16(archive, 0);
    archive.push_back(0x73);
    put16(archive, options.solid && !options.store ? 0x0008 : 0x0000);
    // Header size with the checksum: 2 + 1 + 2 + 2 + 2 + 4 = 13 bytes.
    put16(archive, 13);
    put16(archive, 0);
    put32(archive, 0);
    seal_header(archive, main_at);

    // In a solid archive all entries form one history.
    std::vector<std::uint8_t> history;
    std::vector<std::size_t> starts;
    if (options.solid && !options.store) {
        for (auto& f : files) {
            starts.push_back(history.size());
            history.insert(history.end(), f.bytes.begin(), f.bytes.end());
        }
    }
    // The matcher points into `history`, so this comes after the last insert; growing the vector
    // later could move its bytes.
    Matcher solid_matcher(history.data(), history.size());
    Encoder solid_encoder;

    for (std::size_t index = 0; index < files.size(); ++index) {
        const RarWriterFile& f = files[index];
        std::vector<std::uint8_t> packed;
        bool stored = options.store || f.bytes.empty();
        bool continues = false;
        if (!stored && options.solid) {
            std::vector<Token> tokens;
            // Floor 0 lets matches reach back into earlier entries. Solid entries are kept packed
            // even when they grow, because later entries depend on this stream.
            tokenize(solid_matcher, 0, starts[index], starts[index] + f.bytes.size(), tokens);
            // Read before encode, which sets have_tables. It is false for the first non-empty
            // entry; empty ones are stored and leave the encoder untouched.
            continues = solid_encoder.have_tables;
            packed = solid_encoder.encode(tokens);
        } else if (!stored) {
            packed = rar_writer_compress(f.bytes.data(), f.bytes.size());
            // Clamped to zero, since the unsigned difference would wrap if packing made the entry
            // larger. With a threshold of 5 percent, 1000 bytes packed to 960 save 40, and 4000 <
            // 5000 means stored.
            const std::size_t saved = packed.size() < f.bytes.size() ? f.bytes.size() - packed.size() : 0;
            if (saved == 0 || saved * 100 < f.bytes.size() * static_cast<std::size_t>(options.store_below_percent))
                stored = true;  // incompressible, or nearly: keep it as it is
        }
        const std::vector<std::uint8_t>& body = stored ? f.bytes : packed;

        // Folders are separated by a backslash, as RAR 2.x writes them.
        std::string name = f.name;
        std::replace(name.begin(), name.end(), '/', '\\');
        std::size_t head_at = archive.size();
        // Flag 0x0010 tells the reader to go on with the dictionary and tables of the preceding
        // entries.
        std::uint16_t flags = 0x8000 | kDictionary1M | (continues ? 0x0010 : 0);
        put16(archive, 0);
        archive.push_back(0x74);
        put16(archive, flags);
        // The fixed fields take 32 bytes, checksum included; the name follows them and counts
        // towards the header size.
        put16(archive, static_cast<std::uint32_t>(32 + name.size()));
        put32(archive, static_cast<std::uint32_t>(body.size()));
        put32(archive, static_cast<std::uint32_t>(f.bytes.size()));
        archive.push_back(kHostUnix);
        // Taken over the unpacked bytes, so it does not depend on whether the entry was stored or
        // packed.
        put32(archive, archive_crc32(0, f.bytes.data(), f.bytes.size()));
        put32(archive, kFixedTime);
        archive.push_back(20);
        archive.push_back(stored ? 0x30 : 0x33);
        put16(archive, static_cast<std::uint32_t>(name.size()));
        put32(archive, kFileMode);
        archive.insert(archive.end(), name.begin(), name.end());
        seal_header(archive, head_at);
        archive.insert(archive.end(), body.begin(), body.end());
    }

    std::size_t end_at = archive.size();
    put16(archive, 0);
    archive.push_back(0x7B);
    put16(archive, 0x4000);
    // The closing header has no fields beyond the common ones: 2 + 1 + 2 + 2 = 7 bytes.
    put16(archive, 7);
    seal_header(archive, end_at);
    return archive;
}
