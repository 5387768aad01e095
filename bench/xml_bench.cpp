// File-reader benchmarks: the XML pull parser over a generated worksheet of 100,000
// rows (events only, and the lookups a worksheet reader makes), and reading the same
// worksheet deflated out of a ZIP archive. Figures are bytes of XML per second.
#include <benchmark/benchmark.h>
#include <libdeflate.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io-xlsx/xml.h"
#include "io-xlsx/zip.h"

namespace kelvo {
namespace {

// Rows of five cells each: numbers with a style, a shared-string reference and a
// formula, as spreadsheet programs write them.
const std::string& worksheet() {
    // Built once, on the first call, and then shared by the benchmarks, which all take the
    // reference before their timed loop, so generation is not measured.
    static const std::string doc = [] {
        std::string s =
            "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
            "<dimension ref=\"A1:E100000\"/><sheetData>";
        for (int r = 1; r <= 100000; ++r) {
            const std::string row = std::to_string(r);
            s += "<row r=\"" + row + "\" spans=\"1:5\">";
            s += "<c r=\"A" + row + "\" s=\"1\"><v>123.456</v></c>";
            // 37 and 100003 share no factor, so no two rows get the same value; row 3000 gives
            // 111000 % 100003 = 10997.
            s += "<c r=\"B" + row + "\" s=\"2\"><v>" + std::to_string(r * 37 % 100003) + "</v></c>";
            s += "<c r=\"C" + row + "\" t=\"s\"><v>" + std::to_string(r % 500) + "</v></c>";
            // std::to_string writes a double with six decimals, so row 3 stores 4.500000.
            s += "<c r=\"D" + row + "\"><f>A" + row + "*B" + row + "</f><v>" + std::to_string(r * 1.5) + "</v></c>";
            s += "<c r=\"E" + row + "\" s=\"3\"><v>0.1</v></c>";
            s += "</row>";
        }
        return s + "</sheetData></worksheet>";
    }();
    return doc;
}

void BM_XmlEvents(benchmark::State& state) {
    const std::string& doc = worksheet();
    for (auto _ : state) {
        // A reader makes one pass, so each iteration needs its own.
        xml::Reader reader(doc);
        std::int64_t events = 0;
        while (reader.next() != xml::Event::Eof) ++events;
        // Keeps the count observable; otherwise the compiler could drop work whose result is
        // unused.
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_XmlEvents)->Unit(benchmark::kMillisecond);

// What a worksheet reader asks for: each cell's reference, style and type, and the
// text of its value and formula.
void BM_XmlWorksheetScan(benchmark::State& state) {
    const std::string& doc = worksheet();
    std::string scratch;
    for (auto _ : state) {
        xml::Reader reader(doc);
        std::size_t sum = 0;
        for (xml::Event e = reader.next(); e != xml::Event::Eof; e = reader.next()) {
            // A self-closing element arrives as Empty rather than Start, so both are tested.
            if ((e == xml::Event::Start || e == xml::Event::Empty) && reader.name() == "c") {
                // An absent attribute adds nothing: D cells have neither s nor t. Row 1 adds 14
                // for its attributes and 26 for its texts, 40 in all.
                if (auto r = reader.attribute("r", scratch)) sum += r->size();
                if (auto s = reader.attribute("s", scratch)) sum += s->size();
                if (auto t = reader.attribute("t", scratch)) sum += t->size();
            } else if (e == xml::Event::Text) {
                if (auto t = reader.text(scratch)) sum += t->size();
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_XmlWorksheetScan)->Unit(benchmark::kMillisecond);

// A one-entry archive holding the worksheet deflated.
std::vector<std::uint8_t> archive_of(const std::string& data) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(6);
    // The bound is the worst case for this input length, so the compressor cannot run out of room;
    // the next line cuts the buffer to the length really written.
    std::string packed(libdeflate_deflate_compress_bound(c, data.size()), '\0');
    packed.resize(libdeflate_deflate_compress(c, data.data(), data.size(), packed.data(), packed.size()));
    libdeflate_free_compressor(c);
    const std::string name = "xl/worksheets/sheet1.xml";
    // ZIP stores the checksum of the uncompressed bytes, not of the packed ones.
    const std::uint32_t crc = libdeflate_crc32(0, data.data(), data.size());
    std::vector<std::uint8_t> out;
    // Writes the low byte first, as ZIP requires: put(0x04034b50, 4) appends 50 4b 03 04.
    auto put = [&](std::uint64_t v, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    // Local header, 30 bytes before the name. The comma operator runs the calls left to right,
    // which fixes the field order. Method 8 is deflate.
    put(0x04034b50, 4), put(20, 2), put(0, 2), put(8, 2), put(0, 4), put(crc, 4);
    put(packed.size(), 4), put(data.size(), 4), put(name.size(), 2), put(0, 2);
    out.insert(out.end(), name.begin(), name.end());
    out.insert(out.end(), packed.begin(), packed.end());
    // The directory starts after the header, the 24-byte name and the data, at 54 + packed.size().
    const std::size_t cd = out.size();
    // The central directory entry repeats the checksum, sizes and name length; its last field, 0,
    // is the offset of the local header.
    put(0x02014b50, 4), put(20, 2), put(20, 2), put(0, 2), put(8, 2), put(0, 4), put(crc, 4);
    put(packed.size(), 4), put(data.size(), 4), put(name.size(), 2), put(0, 2), put(0, 2);
    put(0, 2), put(0, 2), put(0, 4), put(0, 4);
    out.insert(out.end(), name.begin(), name.end());
    const std::size_t cd_size = out.size() - cd;
    // The end record gives one entry, then the directory's size (46 + 24 = 70) and offset, by
    // which a reader finds it.
    put(0x06054b50, 4), put(0, 2), put(0, 2), put(1, 2), put(1, 2), put(cd_size, 4), put(cd, 4), put(0, 2);
    return out;
}

void BM_ZipReadWorksheet(benchmark::State& state) {
    const std::string& doc = worksheet();
    // Packed before the loop, so compression is not timed.
    const std::vector<std::uint8_t> zip = archive_of(doc);
    for (auto _ : state) {
        auto archive = xlsx::ZipArchive::open(zip);
        auto part = archive->read(0);
        // Comparing lengths keeps a failed or short read from passing as a fast one.
        if (!part || part->size() != doc.size()) state.SkipWithError("the worksheet did not read back");
        benchmark::DoNotOptimize(part);
    }
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(doc.size()));
}
BENCHMARK(BM_ZipReadWorksheet)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kelvo
