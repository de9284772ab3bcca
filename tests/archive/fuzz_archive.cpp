// Fuzz target: any bytes as an archive image; every entry it lists is extracted,
// one by one and in one pass over the whole archive.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "data/archive/archive.h"

namespace {

void collect(const ArchiveEntry& e, void* context)
{
    auto* names = static_cast<std::vector<std::string>*>(context);
    if (names->size() < 8)
        names->push_back(e.name);
}

void unpacked(const ArchiveEntry&, const unsigned char* bytes, std::size_t size, const char* error, void*)
{
    if ((bytes && error) || (!bytes && size))
        std::abort();
    if (size && archive_crc32(0, bytes, size) == 0x12345678u)
        std::free(nullptr);  // reads every byte of the result
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::vector<std::string> names;
    bool solid = false;
    archive_list_memory(data, size, collect, &names, &solid);
    names.push_back("missing");
    for (const std::string& name : names) {
        unsigned char* bytes = nullptr;
        std::uint32_t count = 0;
        if (archive_extract_memory(data, size, name.c_str(), &bytes, &count)) {
            if (count && !bytes)
                std::abort();
            if (count && archive_crc32(0, bytes, count) == 0x12345678u)
                std::free(nullptr);  // reads every byte of the result
        }
        std::free(bytes);
    }
    archive_unpack_all_memory(data, size, unpacked, nullptr);
    return 0;
}
