// Fuzz target: arbitrary bytes opened as a package container; every entry is
// looked up by its name (exactly and case-folded) and read. What a read gives must
// have the declared size.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "io-xlsx/zip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto archive = kelvo::xlsx::ZipArchive::open(std::span(data, size));
    if (!archive) return 0;
    (void)archive->declared_total();
    for (std::size_t i = 0; i < archive->entries().size(); ++i) {
        const kelvo::xlsx::ZipEntry& e = archive->entries()[i];
        const auto found = archive->find(e.name);
        if (!found || *found > i) __builtin_trap();
        std::string upper = e.name;
        for (char& c : upper) c = c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c;
        (void)archive->find(upper);
        const auto content = archive->read(i);
        if (content && content->size() != e.uncompressed_size) __builtin_trap();
    }
    (void)archive->read(archive->entries().size());
    return 0;
}
