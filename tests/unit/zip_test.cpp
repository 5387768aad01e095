// Tests of the package container's ZIP reader over archives written here, in
// memory, by a small writer whose fields can be falsified one at a time.
#include "io-xlsx/zip.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kelvo::xlsx {
namespace {

using Bytes = std::vector<std::uint8_t>;

// One archive entry. The optional fields replace a value that would otherwise be computed from the
// data, so a test can falsify one field and leave the others true. Designated initialisers must
// name the fields in the order declared here.
struct Item {
    std::string name;
    std::string data;
    std::uint16_t method = 8;  // 8 is compressed here; any other method writes the data as it is
    std::uint16_t flags = 0;
    std::optional<std::uint32_t> crc;             // instead of the data's CRC-32
    std::optional<std::uint64_t> declared_size;   // instead of the data's size
    std::optional<std::string> payload;           // instead of the (compressed) data
    // Goes into the central directory only. The local header stays where it was written, so the
    // directory then points to the wrong place.
    std::optional<std::uint64_t> local_offset;    // instead of the local header's offset
    bool zip64 = false;  // sizes and offset saturated, the values in a Zip64 extra field
};

// Settings for the records after the entries. When zip64_end is set, the ordinary end record holds
// saturated counts, and disk_entries has no effect.
struct Layout {
    bool zip64_end = false;  // a Zip64 end record and locator before the ordinary one
    std::uint16_t disk = 0;
    std::optional<std::uint16_t> disk_entries;
    std::string comment;
};

// ZIP numbers are little-endian. The helpers take 64 bits and keep the low bytes, so put32 of
// 0x04034b50 writes 50 4B 03 04, which begins with the letters PK.
void put16(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 2; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put32(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put64(Bytes& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put(Bytes& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

std::uint32_t crc_of(std::string_view s) { return libdeflate_crc32(0, s.data(), s.size()); }

// Gives raw DEFLATE data without a zlib or gzip wrapper, as ZIP entries hold it. The buffer starts
// at the worst-case size, so compression cannot fail for lack of room, and is then cut to the
// length really written.
std::string deflate(std::string_view data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    out.resize(libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size()));
    libdeflate_free_compressor(c);
    return out;
}

// Writes the archive front to back: a local header and payload for each item, then the central
// directory, then the end records. Offsets and payloads are remembered from the first loop because
// the directory has to repeat them. Nothing is checked for consistency, as the tests depend on
// contradictory fields being written as given.
Bytes make_zip(const std::vector<Item>& items, const Layout& layout = {}) {
    Bytes out;
    std::vector<std::uint64_t> offsets;
    std::vector<std::string> payloads;
    for (const Item& it : items) {
        // A given payload wins over the method. Otherwise only method 8 compresses, so method 12
        // labels plain bytes with a number that does not describe them.
        payloads.push_back(it.payload ? *it.payload : it.method == 8 ? deflate(it.data) : it.data);
        // Taken before the signature is written, so that it is the position of the header and not
        // of the data.
        offsets.push_back(out.size());
        const std::string& p = payloads.back();
        const std::uint32_t crc = it.crc ? *it.crc : crc_of(it.data);
        const std::uint64_t size = it.declared_size ? *it.declared_size : it.data.size();
        put32(out, 0x04034b50);
        put16(out, it.zip64 ? 45 : 20);
        put16(out, it.flags);
        put16(out, it.method);
        // The time fills the low half and the date the high half, since the format stores the time
        // first. The date 0x0021 is year 0 counted from 1980, month 1 shifted left by 5, and day
        // 1.
        put32(out, 0x00210000);  // 1980-01-01 00:00
        put32(out, crc);
        // A saturated 32-bit size tells the reader to take the real one from the Zip64 extra
        // field.
        put32(out, it.zip64 ? 0xFFFFFFFF : p.size());
        put32(out, it.zip64 ? 0xFFFFFFFF : size);
        put16(out, it.name.size());
        // The extra field is 20 bytes long: 2 for its id, 2 for its length, and 16 for two 8-byte
        // sizes.
        put16(out, it.zip64 ? 20 : 0);
        put(out, it.name);
        if (it.zip64) {
            put16(out, 1);
            put16(out, 16);
            // The uncompressed size comes first here and in the fixed header's extra field for the
            // directory, the reverse of the order of the 32-bit fields.
            put64(out, size);
            put64(out, p.size());
        }
        put(out, p);
    }
    const std::uint64_t cd_offset = out.size();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        const std::uint32_t crc = it.crc ? *it.crc : crc_of(it.data);
        const std::uint64_t size = it.declared_size ? *it.declared_size : it.data.size();
        // A falsified offset is written here alone, and offsets[i] keeps the true position.
        const std::uint64_t offset = it.local_offset ? *it.local_offset : offsets[i];
        put32(out, 0x02014b50);
        put16(out, 45);
        put16(out, it.zip64 ? 45 : 20);
        put16(out, it.flags);
        put16(out, it.method);
        put32(out, 0x00210000);
        put32(out, crc);
        put32(out, it.zip64 ? 0xFFFFFFFF : payloads[i].size());
        put32(out, it.zip64 ? 0xFFFFFFFF : size);
        put16(out, it.name.size());
        // Longer than in the local header by the 8-byte offset: 4 bytes of id and length plus 24
        // of values.
        put16(out, it.zip64 ? 28 : 0);
        put16(out, 0);  // comment
        put16(out, 0);  // disk
        put16(out, 0);  // internal attributes
        put32(out, 0);  // external attributes
        put32(out, it.zip64 ? 0xFFFFFFFF : offset);
        put(out, it.name);
        if (it.zip64) {
            put16(out, 1);
            put16(out, 24);
            put64(out, size);
            put64(out, payloads[i].size());
            put64(out, offset);
        }
    }
    // Measured before any end record is added, so it covers the directory entries alone.
    const std::uint64_t cd_size = out.size() - cd_offset;
    if (layout.zip64_end) {
        const std::uint64_t record = out.size();
        put32(out, 0x06064b50);
        // The record's length leaves out the signature and this field itself: 2 + 2 + 4 + 4 and
        // four 8-byte values make 44.
        put64(out, 44);
        put16(out, 45);
        put16(out, 45);
        put32(out, 0);
        put32(out, 0);
        put64(out, items.size());
        put64(out, items.size());
        put64(out, cd_size);
        put64(out, cd_offset);
        put32(out, 0x07064b50);
        put32(out, 0);
        // The locator points back to the start of the Zip64 end record, which is why that position
        // was saved before writing it.
        put64(out, record);
        put32(out, 1);
    }
    put32(out, 0x06054b50);
    put16(out, layout.disk);
    put16(out, layout.disk);
    // Saturated values send the reader to the Zip64 record. Without it, the count for this disk
    // can be falsified separately from the total on the next line.
    put16(out, layout.zip64_end ? 0xFFFF : layout.disk_entries.value_or(items.size()));
    put16(out, layout.zip64_end ? 0xFFFF : items.size());
    put32(out, layout.zip64_end ? 0xFFFFFFFF : cd_size);
    put32(out, layout.zip64_end ? 0xFFFFFFFF : cd_offset);
    put16(out, layout.comment.size());
    put(out, layout.comment);
    return out;
}

// Worksheet-like XML whose rows differ only in their numbers, so it compresses well and still has
// contents that can be told apart.
std::string sheet_like(int rows) {
    std::string s = "<sheetData>";
    for (int r = 1; r <= rows; ++r)
        s += "<row r=\"" + std::to_string(r) + "\"><c r=\"A" + std::to_string(r) + "\"><v>" +
             std::to_string(r * 7) + "</v></c></row>";
    return s + "</sheetData>";
}

TEST(ZipArchive, StoredAndDeflatedEntriesReadBack) {
    const std::string big = sheet_like(2000);
    const Bytes zip = make_zip({
        {.name = "[Content_Types].xml", .data = "<Types/>", .method = 0},
        {.name = "xl/worksheets/sheet1.xml", .data = big},
        {.name = "empty", .data = "", .method = 0},
        {.name = "empty-deflated", .data = ""},
    });
    auto archive = ZipArchive::open(zip);
    // The assertion must stop the test on failure, since the lines below dereference the archive.
    ASSERT_TRUE(archive.has_value()) << archive.error().reason;
    const auto& entries = archive->entries();
    ASSERT_EQ(entries.size(), 4u);
    EXPECT_EQ(entries[1].name, "xl/worksheets/sheet1.xml");
    EXPECT_EQ(entries[1].method, 8);
    EXPECT_EQ(entries[1].uncompressed_size, big.size());
    EXPECT_LT(entries[1].compressed_size, big.size() / 4);
    // The 8 is the length of "<Types/>"; the two empty entries add nothing.
    EXPECT_EQ(archive->declared_total(), big.size() + 8);
    EXPECT_EQ(archive->read(0), "<Types/>");
    EXPECT_EQ(archive->read(1), big);
    // An empty entry gives an empty string, which differs from the missing value that a failed
    // read or a bad index gives.
    EXPECT_EQ(archive->read(2), "");
    EXPECT_EQ(archive->read(3), "");
    // Four entries have the indices 0 to 3, so 4 is the first one out of range.
    EXPECT_EQ(archive->read(4), std::nullopt);
}

TEST(ZipArchive, EntriesOfEverySmallSizeReadBack) {
    // Sizes around the short-string buffer and its first growth.
    std::vector<Item> items;
    for (std::size_t n = 1; n <= 48; ++n) {
        std::string data;
        // Stepping by 7 through 26 letters repeats none within 26 characters, and adding n starts
        // each size at another letter. A shifted or mixed-up result therefore shows.
        for (std::size_t i = 0; i < n; ++i) data += static_cast<char>('a' + (i * 7 + n) % 26);
        items.push_back({.name = "d" + std::to_string(n), .data = data});
        items.push_back({.name = "s" + std::to_string(n), .data = data, .method = 0});
    }
    const Bytes zip = make_zip(items);
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive.has_value());
    // Entries keep the order of the items, two for each size, so the same index serves both lists.
    for (std::size_t i = 0; i < items.size(); ++i) EXPECT_EQ(archive->read(i), items[i].data) << items[i].name;
}

TEST(ZipArchive, FindPrefersTheExactNameThenFoldsAsciiCase) {
    const Bytes zip = make_zip({
        {.name = "XL/Workbook.xml", .data = "upper"},
        {.name = "xl/workbook.xml", .data = "exact"},
        {.name = "xl/\xC3\x84.xml", .data = "umlaut"},
    });
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive.has_value());
    // Entry 0 would match too if case were ignored, and it comes first, so getting 1 shows that an
    // exact match is looked for before any folded one.
    EXPECT_EQ(archive->find("xl/workbook.xml"), 1u);
    EXPECT_EQ(archive->find("XL/Workbook.xml"), 0u);
    // Neither name matches exactly here, and both match when folded; the first in the archive is
    // taken.
    EXPECT_EQ(archive->find("xl/WORKBOOK.XML"), 0u);
    // Folding does not loosen the length: a name one character short or with a trailing space is
    // not found.
    EXPECT_EQ(archive->find("xl/workbook.xm"), std::nullopt);
    EXPECT_EQ(archive->find("xl/workbook.xml "), std::nullopt);
    EXPECT_EQ(archive->find("xl/\xC3\x84.xml"), 2u);
    // Only ASCII letters fold: the lower-case umlaut is a different byte sequence.
    EXPECT_EQ(archive->find("xl/\xC3\xA4.xml"), std::nullopt);
}

TEST(ZipArchive, EntriesThatCannotBeReadWholeGiveNothing) {
    const std::string text = "The quick brown fox jumps over the lazy dog, again and again and again.";
    // One byte less than the text, and below it one NUL byte more, are the smallest size errors
    // that can be declared.
    const std::string shorter = text.substr(0, text.size() - 1);
    const std::string padded = text + '\0';
    struct Case {
        const char* what;
        Item item;
    };
    // The corrupt payload begins with the bits of block type 3, which DEFLATE reserves. Offset 1
    // falls inside the first entry's header, where no signature starts. The size 0xFFFFFFFE is one
    // below the saturated value, so it counts as an ordinary size and not as a sign of Zip64.
    const Case cases[] = {
        {"crc mismatch", {.name = "e", .data = text, .crc = crc_of(text) ^ 1}},
        {"stored crc mismatch", {.name = "e", .data = text, .method = 0, .crc = crc_of(text) ^ 1}},
        // The CRC-32 given is that of what a reader that cut or padded the output would
        // hold, so only the size check can refuse these.
        {"inflates beyond its size", {.name = "e", .data = text, .crc = crc_of(shorter), .declared_size = shorter.size()}},
        {"ends before its size", {.name = "e", .data = text, .crc = crc_of(padded), .declared_size = padded.size()}},
        {"stored size differs", {.name = "e", .data = text, .method = 0, .crc = crc_of(shorter), .declared_size = shorter.size()}},
        {"corrupt deflate data", {.name = "e", .data = text, .payload = std::string("\xFF\xFF\xFF\xFF\xFF\xFF", 6)}},
        {"deflate data cut short", {.name = "e", .data = text, .payload = deflate(text).substr(0, 10)}},
        {"encrypted", {.name = "e", .data = text, .method = 0, .flags = 1}},
        {"encrypted deflated", {.name = "e", .data = text, .flags = 1}},
        {"other method", {.name = "e", .data = text, .method = 12}},
        {"local header elsewhere", {.name = "e", .data = text, .local_offset = 1}},
        {"local header past the end", {.name = "e", .data = text, .local_offset = 0xFFFFFFF0}},
        {"4 GiB declared", {.name = "e", .data = text, .declared_size = 0xFFFFFFFE}},
    };
    for (const Case& c : cases) {
        // An undamaged entry comes first. The archive must still open and that entry must still
        // read, so the damage is confined to the entry that has it.
        const Bytes zip = make_zip({{.name = "ok", .data = text}, c.item});
        auto archive = ZipArchive::open(zip);
        ASSERT_TRUE(archive.has_value()) << c.what;
        EXPECT_EQ(archive->read(0), text) << c.what;
        EXPECT_EQ(archive->read(1), std::nullopt) << c.what;
    }
}

TEST(ZipArchive, DeclaredTotalSumsReadableHeadersWithoutAllocating) {
    // A size of 2^40 does not fit in 32 bits, so the first item needs its Zip64 field; 536870912,
    // which is 512 MiB, fits without one.
    const Bytes zip = make_zip(
        {
            {.name = "a", .data = "abc", .declared_size = 1ull << 40, .zip64 = true},
            {.name = "b", .data = "abc", .declared_size = 536870912},
            {.name = "lost", .data = "abc", .declared_size = 1000, .local_offset = 7},
        },
        {.zip64_end = true});
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive.has_value()) << archive.error().reason;
    EXPECT_TRUE(archive->entries()[0].header_ok);
    // Offset 7 is not where a local header starts. The archive still opens and the entry is still
    // listed, but marked as unreadable.
    EXPECT_FALSE(archive->entries()[2].header_ok);
    // The 1000 bytes of the lost entry are left out, as its header was not found; the other
    // declared sizes are summed without regard to the real data.
    EXPECT_EQ(archive->declared_total(), (1ull << 40) + 536870912);
    // Three bytes of DEFLATE data cannot make a terabyte: refused before any buffer.
    EXPECT_EQ(archive->read(0), std::nullopt);
    EXPECT_EQ(archive->read(1), std::nullopt);
    EXPECT_EQ(archive->read(2), std::nullopt);
}

TEST(ZipArchive, Zip64RecordsAndExtraFieldsAreRead) {
    const std::string big = sheet_like(100);
    // Two items use Zip64 fields and one does not, under a Zip64 end record, so the reader has to
    // decide for each entry where its sizes are.
    const Bytes zip = make_zip(
        {
            {.name = "xl/workbook.xml", .data = "<workbook/>", .method = 0, .zip64 = true},
            {.name = "xl/worksheets/sheet1.xml", .data = big, .zip64 = true},
            {.name = "plain", .data = "plain entry"},
        },
        {.zip64_end = true});
    auto archive = ZipArchive::open(zip);
    ASSERT_TRUE(archive.has_value()) << archive.error().reason;
    ASSERT_EQ(archive->entries().size(), 3u);
    EXPECT_EQ(archive->entries()[1].uncompressed_size, big.size());
    // The second entry lies behind the first, so its offset cannot be zero; reading it back below
    // shows that the offset is also the right one.
    EXPECT_GT(archive->entries()[1].local_header_offset, 0u);
    EXPECT_EQ(archive->read(0), "<workbook/>");
    EXPECT_EQ(archive->read(1), big);
    EXPECT_EQ(archive->read(2), "plain entry");
}

TEST(ZipArchive, OpeningFailsWithTheKindOfDamage) {
    using Kind = ZipError::Kind;
    const std::vector<Item> items = {{.name = "xl/workbook.xml", .data = "<workbook/>"},
                                     {.name = "xl/styles.xml", .data = "<styleSheet/>"}};
    const Bytes good = make_zip(items);
    const Bytes commented = make_zip(items, {.comment = "written by a test, sixteen+"});
    // Copies the good archive and overwrites four bytes in little-endian order, so a case can
    // change one 32-bit field, or two neighbouring 16-bit ones.
    auto patched = [&](std::size_t at, std::uint32_t value) {
        Bytes b = good;
        for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
        return b;
    };
    // The end record takes 22 bytes when the archive has no comment, so it starts that far from
    // the end.
    const std::size_t eocd = good.size() - 22;
    // The directory ends where the end record starts, and its size is at offset 12 of that record.
    // Two bytes of the size are enough: the entries take 46 + 15 and 46 + 13 bytes, 120 in all.
    const std::size_t cd = eocd - (good[eocd + 12] | good[eocd + 13] << 8);
    auto cut = [](Bytes b, std::size_t n) { b.resize(b.size() - n); return b; };
    const std::string text = "this is no archive at all, only text that goes on for a while";

    struct Case {
        const char* what;
        Bytes bytes;
        Kind kind;
        std::string reason;  // checked when not empty
    };
    // Cutting ten bytes leaves the end record's signature in place but the record, or its comment,
    // incomplete, which counts as Io and not as a missing record. Offsets 16 and 12 of the end
    // record hold the directory's position and size. Writing 0x00050005 at offset 8 sets both
    // counts to 5, so they agree with each other but not with the two entries present.
    const Case cases[] = {
        {"no bytes", {}, Kind::Invalid, "Could not find EOCD"},
        {"text", Bytes(text.begin(), text.end()), Kind::Invalid, "Could not find EOCD"},
        {"local headers only", Bytes(good.begin(), good.begin() + cd), Kind::Invalid, "Could not find EOCD"},
        {"last ten bytes cut", cut(good, 10), Kind::Io, ""},
        {"comment cut", cut(commented, 10), Kind::Io, ""},
        {"directory past the end", patched(eocd + 16, 0x7FFFFFF0), Kind::Io, ""},
        {"directory size past the end", patched(eocd + 12, 0x7FFFFFF0), Kind::Io, ""},
        {"bad directory signature", patched(cd, 0x12345678), Kind::Invalid, ""},
        {"directory smaller than its count", patched(eocd + 8, 0x00050005), Kind::Invalid, ""},
        {"counts disagree", make_zip(items, {.disk_entries = 1}), Kind::Invalid, ""},
        {"several disks", make_zip(items, {.disk = 1}), Kind::Unsupported, ""},
    };
    for (const Case& c : cases) {
        auto archive = ZipArchive::open(c.bytes);
        ASSERT_FALSE(archive.has_value()) << c.what;
        EXPECT_EQ(archive.error().kind, c.kind) << c.what;
        // An Io error may come without a reason; the other kinds must give one, even where the
        // case does not say which.
        if (c.kind != Kind::Io) {
            EXPECT_FALSE(archive.error().reason.empty()) << c.what;
        }
        if (!c.reason.empty()) {
            EXPECT_EQ(archive.error().reason, c.reason) << c.what;
        }
    }
    // Both undamaged archives must open, or the failures above could have causes other than the
    // damage. The commented one also makes the reader look further back for the end record.
    EXPECT_TRUE(ZipArchive::open(good).has_value());
    EXPECT_TRUE(ZipArchive::open(commented).has_value());
    // An archive without entries is an archive.
    const Bytes empty = make_zip({});
    auto none = ZipArchive::open(empty);
    ASSERT_TRUE(none.has_value());
    EXPECT_TRUE(none->entries().empty());
    EXPECT_EQ(none->declared_total(), 0u);
}

}  // namespace
}  // namespace kelvo::xlsx
