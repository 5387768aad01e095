// The package container: a ZIP reader over bytes held in memory. It finds the end
// of central directory record (and its Zip64 form), lists the central directory and
// reads stored or deflated entries whole with libdeflate. Every field read from the
// archive is a little-endian integer at an offset that is checked against the bytes
// first; all arithmetic on offsets and sizes is 64-bit and checked for overflow.
#include "io-xlsx/zip.h"

#include "engine/base/dates.h"

#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>

namespace kelvo::xlsx {
namespace {

constexpr std::uint32_t kLocalHeaderSig = 0x04034b50;
constexpr std::uint32_t kCentralHeaderSig = 0x02014b50;
constexpr std::uint32_t kEocdSig = 0x06054b50;
constexpr std::uint32_t kZip64EocdSig = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSig = 0x07064b50;

constexpr std::size_t kEocdSize = 22;
constexpr std::size_t kZip64LocatorSize = 20;
constexpr std::size_t kZip64EocdSize = 56;
constexpr std::size_t kCentralHeaderSize = 46;
constexpr std::size_t kLocalHeaderSize = 30;
constexpr std::uint16_t kZip64ExtraId = 0x0001;

// DEFLATE cannot expand a byte of input into more than 1032 bytes of output (two
// one-bit codes for a 258-byte match), so a declared size beyond that bound is a
// lie that would only cost an allocation.
constexpr std::uint64_t kMaxDeflateRatio = 1032;

// Bounds-checked little-endian reads over the archive's bytes.
struct Bytes {
    std::span<const std::uint8_t> b;

    bool has(std::uint64_t offset, std::uint64_t length) const {
        return offset <= b.size() && length <= b.size() - offset;
    }
    // Callers check has() first.
    std::uint16_t u16(std::uint64_t at) const {
        return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
    }
    std::uint32_t u32(std::uint64_t at) const {
        return static_cast<std::uint32_t>(b[at]) | (static_cast<std::uint32_t>(b[at + 1]) << 8) |
               (static_cast<std::uint32_t>(b[at + 2]) << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
    }
    std::uint64_t u64(std::uint64_t at) const {
        return static_cast<std::uint64_t>(u32(at)) | (static_cast<std::uint64_t>(u32(at + 4)) << 32);
    }
};

std::unexpected<ZipError> fail(ZipError::Kind kind, std::string reason = {}) {
    return std::unexpected(ZipError{kind, std::move(reason)});
}

// The values of the end of central directory record that the reader needs, after
// any Zip64 record has replaced the saturated ones.
struct Directory {
    std::uint64_t entries = 0;
    std::uint64_t size = 0;
    std::uint64_t offset = 0;
};

// Searches backwards from the end for the end of central directory signature. A
// record that starts within the bytes but runs past their end (a file cut short)
// is an I/O failure, not a missing record.
std::expected<Directory, ZipError> read_end_records(const Bytes& in) {
    const std::uint64_t n = in.b.size();
    if (n < 4) return fail(ZipError::Kind::Invalid, "Could not find EOCD");
    const std::uint64_t lowest = n > kEocdSize + 0xFFFF ? n - kEocdSize - 0xFFFF : 0;
    std::uint64_t pos = n - 4;
    for (;;) {
        if (in.b[pos] == 0x50 && in.u32(pos) == kEocdSig) break;
        if (pos == lowest) return fail(ZipError::Kind::Invalid, "Could not find EOCD");
        --pos;
    }
    if (!in.has(pos, kEocdSize)) return fail(ZipError::Kind::Io);
    const std::uint16_t disk = in.u16(pos + 4);
    const std::uint16_t cd_disk = in.u16(pos + 6);
    const std::uint16_t disk_entries = in.u16(pos + 8);
    Directory dir{in.u16(pos + 10), in.u32(pos + 12), in.u32(pos + 16)};
    const std::uint16_t comment_len = in.u16(pos + 20);
    if (!in.has(pos + kEocdSize, comment_len)) return fail(ZipError::Kind::Io);

    // A Zip64 locator sits right before the record when the archive has one.
    if (pos >= kZip64LocatorSize && in.u32(pos - kZip64LocatorSize) == kZip64LocatorSig) {
        const std::uint64_t loc = pos - kZip64LocatorSize;
        const std::uint64_t record = in.u64(loc + 8);
        const std::uint32_t disks = in.u32(loc + 16);
        if (in.u32(loc + 4) != 0 || disks > 1)
            return fail(ZipError::Kind::Unsupported, "multi-disk archives are not supported");
        if (!in.has(record, kZip64EocdSize)) return fail(ZipError::Kind::Io);
        if (in.u32(record) != kZip64EocdSig)
            return fail(ZipError::Kind::Invalid, "invalid Zip64 end of central directory record");
        if (in.u32(record + 16) != 0 || in.u32(record + 20) != 0)
            return fail(ZipError::Kind::Unsupported, "multi-disk archives are not supported");
        const std::uint64_t on_disk = in.u64(record + 24);
        dir = Directory{in.u64(record + 32), in.u64(record + 40), in.u64(record + 48)};
        if (on_disk != dir.entries)
            return fail(ZipError::Kind::Invalid, "entry counts of the directory disagree");
        return dir;
    }
    if (disk != 0 || cd_disk != 0)
        return fail(ZipError::Kind::Unsupported, "multi-disk archives are not supported");
    if (disk_entries != dir.entries)
        return fail(ZipError::Kind::Invalid, "entry counts of the directory disagree");
    return dir;
}

// Takes the sizes and offset that a directory record saturated at 0xFFFFFFFF from
// its Zip64 extra field. False when a saturated field has no value there.
bool apply_zip64_extra(const Bytes& in, std::uint64_t extra, std::uint16_t extra_len, ZipEntry& e) {
    const bool want_usize = e.uncompressed_size == 0xFFFFFFFF;
    const bool want_csize = e.compressed_size == 0xFFFFFFFF;
    const bool want_offset = e.local_header_offset == 0xFFFFFFFF;
    if (!want_usize && !want_csize && !want_offset) return true;
    std::uint64_t at = extra;
    const std::uint64_t end = extra + extra_len;
    while (end - at >= 4) {
        const std::uint16_t id = in.u16(at);
        const std::uint16_t len = in.u16(at + 2);
        at += 4;
        if (len > end - at) return false;
        if (id == kZip64ExtraId) {
            std::uint64_t field = at;
            const std::uint64_t field_end = at + len;
            auto take = [&](std::uint64_t& value) {
                if (field_end - field < 8) return false;
                value = in.u64(field);
                field += 8;
                return true;
            };
            if (want_usize && !take(e.uncompressed_size)) return false;
            if (want_csize && !take(e.compressed_size)) return false;
            if (want_offset && !take(e.local_header_offset)) return false;
            return true;
        }
        at += len;
    }
    return false;
}

// Where an entry's data begins: its local header must be present and signed, and
// the name and extra lengths of the local header (which may differ from the
// directory's) lead past it.
std::optional<std::uint64_t> data_start(const Bytes& in, const ZipEntry& e) {
    const std::uint64_t at = e.local_header_offset;
    if (!in.has(at, kLocalHeaderSize) || in.u32(at) != kLocalHeaderSig) return std::nullopt;
    const std::uint64_t data = at + kLocalHeaderSize + in.u16(at + 26) + in.u16(at + 28);
    if (!in.has(data, 0)) return std::nullopt;
    return data;
}

struct DecompressorFree {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

}  // namespace

std::expected<ZipArchive, ZipError> ZipArchive::open(std::span<const std::uint8_t> bytes) {
    const Bytes in{bytes};
    auto dir = read_end_records(in);
    if (!dir) return std::unexpected(std::move(dir.error()));
    if (!in.has(dir->offset, dir->size)) return fail(ZipError::Kind::Io);
    // Each record takes at least 46 bytes, which bounds the count before anything
    // is reserved for it.
    if (dir->entries > dir->size / kCentralHeaderSize)
        return fail(ZipError::Kind::Invalid, "central directory is smaller than its entry count");

    ZipArchive archive;
    archive.bytes_ = bytes;
    archive.entries_.reserve(static_cast<std::size_t>(dir->entries));
    std::uint64_t at = dir->offset;
    const std::uint64_t end = dir->offset + dir->size;
    for (std::uint64_t i = 0; i < dir->entries; ++i) {
        if (!in.has(at, kCentralHeaderSize)) return fail(ZipError::Kind::Io);
        if (in.u32(at) != kCentralHeaderSig)
            return fail(ZipError::Kind::Invalid, "invalid central directory header");
        const std::uint16_t name_len = in.u16(at + 28);
        const std::uint16_t extra_len = in.u16(at + 30);
        const std::uint16_t comment_len = in.u16(at + 32);
        const std::uint64_t record_len = kCentralHeaderSize + name_len + extra_len + comment_len;
        if (!in.has(at, record_len)) return fail(ZipError::Kind::Io);
        if (record_len > end - at)
            return fail(ZipError::Kind::Invalid, "central directory runs past its declared size");

        ZipEntry e;
        e.flags = in.u16(at + 8);
        e.method = in.u16(at + 10);
        e.crc32 = in.u32(at + 16);
        e.compressed_size = in.u32(at + 20);
        e.uncompressed_size = in.u32(at + 24);
        e.local_header_offset = in.u32(at + 42);
        const auto* name = reinterpret_cast<const char*>(bytes.data() + at + kCentralHeaderSize);
        e.name.assign(name, name_len);
        e.header_ok = apply_zip64_extra(in, at + kCentralHeaderSize + name_len, extra_len, e) &&
                      data_start(in, e).has_value();
        archive.entries_.push_back(std::move(e));
        at += record_len;
    }
    return archive;
}

std::uint64_t ZipArchive::declared_total() const {
    std::uint64_t total = 0;
    for (const ZipEntry& e : entries_) {
        if (!e.header_ok) continue;
        // Saturate instead of wrapping: a sum past 2^64 is over any limit anyway.
        total = e.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + e.uncompressed_size;
    }
    return total;
}

std::optional<std::size_t> ZipArchive::find(std::string_view name) const {
    for (std::size_t i = 0; i < entries_.size(); ++i)
        if (entries_[i].name == name) return i;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        const std::string& n = entries_[i].name;
        if (n.size() == name.size() &&
            std::equal(n.begin(), n.end(), name.begin(), [&](char a, char b) { return lower(a) == lower(b); }))
            return i;
    }
    return std::nullopt;
}

std::optional<std::string> ZipArchive::read(std::size_t index) const {
    if (index >= entries_.size()) return std::nullopt;
    const ZipEntry& e = entries_[index];
    if (!e.header_ok || (e.flags & 1) != 0) return std::nullopt;
    const Bytes in{bytes_};
    const auto data = data_start(in, e);
    if (!data || !in.has(*data, e.compressed_size)) return std::nullopt;
    const std::uint8_t* src = bytes_.data() + *data;
    // compressed_size fits the bytes, so it fits size_t.
    const auto csize = static_cast<std::size_t>(e.compressed_size);

    std::string out;
    if (e.method == 0) {
        if (e.uncompressed_size != e.compressed_size) return std::nullopt;
        out.assign(reinterpret_cast<const char*>(src), csize);
    } else if (e.method == 8) {
        if (e.uncompressed_size > (e.compressed_size + 1) * kMaxDeflateRatio) return std::nullopt;
        if (e.uncompressed_size > out.max_size()) return std::nullopt;
        const auto usize = static_cast<std::size_t>(e.uncompressed_size);
        std::unique_ptr<libdeflate_decompressor, DecompressorFree> d(libdeflate_alloc_decompressor());
        if (!d) return std::nullopt;
        bool ok = false;
        // The buffer is left uninitialised for the inflater to fill. libstdc++ 12 hands
        // the callback the capacity, not the size asked for, so the size is taken from
        // here.
        out.resize_and_overwrite(usize, [&](char* buf, std::size_t) {
            std::size_t produced = 0;
            const libdeflate_result r = libdeflate_deflate_decompress(d.get(), src, csize, buf, usize, &produced);
            ok = r == LIBDEFLATE_SUCCESS && produced == usize;
            return ok ? usize : 0;
        });
        if (!ok) return std::nullopt;
    } else {
        return std::nullopt;
    }
    if (libdeflate_crc32(0, out.data(), out.size()) != e.crc32) return std::nullopt;
    return out;
}

std::optional<std::span<const std::uint8_t>> ZipArchive::stored_data(std::size_t index) const {
    if (index >= entries_.size() || !entries_[index].header_ok) return std::nullopt;
    const ZipEntry& e = entries_[index];
    const Bytes in{bytes_};
    const auto data = data_start(in, e);
    if (!data || !in.has(*data, e.compressed_size)) return std::nullopt;
    return bytes_.subspan(static_cast<std::size_t>(*data), static_cast<std::size_t>(e.compressed_size));
}

// ---- writing ----------------------------------------------------------------------

namespace {

constexpr std::uint64_t kMax32 = 0xFFFFFFFF;
constexpr std::size_t kMaxEntries = 0xFFFF;
// Bit 11: names are UTF-8. Bits 1 and 2 describe the deflate level used; bit 0 marks
// encrypted data, which a copied entry keeps. The data descriptor (bit 3) is never
// written: sizes are known before the header.
constexpr std::uint16_t kUtf8Names = 1u << 11;
constexpr std::uint16_t kCopiedFlags = 0x0001 | 0x0002 | 0x0004 | kUtf8Names;
// The fastest level: the parts are XML, which compresses well at any level (level 1
// gives packages about 8% larger than level 3 at twice its speed), and a save should
// cost little more than writing the text.
constexpr int kDeflateLevel = 1;

void put16(std::vector<std::uint8_t>& out, std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint64_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_bytes(std::vector<std::uint8_t>& out, std::string_view s) { out.insert(out.end(), s.begin(), s.end()); }

}  // namespace

ZipWriter::ZipWriter(std::uint16_t dos_time, std::uint16_t dos_date) : dos_time_(dos_time), dos_date_(dos_date) {}

ZipWriter::~ZipWriter() {
    if (compressor_ != nullptr) libdeflate_free_compressor(static_cast<libdeflate_compressor*>(compressor_));
}

// The fields the local header and the central directory record share, in their
// order: version needed, flags, method, time, date, CRC-32, sizes, name length.
void ZipWriter::put_entry_fields(const Written& w) {
    put16(out_, 20);  // version needed: 2.0 (deflate)
    put16(out_, w.flags);
    put16(out_, w.method);
    put16(out_, dos_time_);
    put16(out_, dos_date_);
    put32(out_, w.crc32);
    put32(out_, w.compressed_size);
    put32(out_, w.uncompressed_size);
    put16(out_, static_cast<std::uint32_t>(w.name.size()));
}

void ZipWriter::append_entry(Written w, std::span<const std::uint8_t> data) {
    w.offset = out_.size();
    if (w.offset > kMax32 || w.compressed_size > kMax32 || w.uncompressed_size > kMax32 ||
        written_.size() >= kMaxEntries || w.name.size() > 0xFFFF) {
        too_large_ = true;
        return;
    }
    uncompressed_total_ += w.uncompressed_size;
    put32(out_, kLocalHeaderSig);
    put_entry_fields(w);
    put16(out_, 0);  // no extra field
    put_bytes(out_, w.name);
    out_.insert(out_.end(), data.begin(), data.end());
    written_.push_back(std::move(w));
}

void ZipWriter::add(std::string_view name, std::string_view content) {
    if (compressor_ == nullptr) compressor_ = libdeflate_alloc_compressor(kDeflateLevel);
    auto* c = static_cast<libdeflate_compressor*>(compressor_);
    Written w{std::string(name), 0, 0, content.size(), libdeflate_crc32(0, content.data(), content.size()), 8, kUtf8Names};
    if (c == nullptr) {
        too_large_ = true;  // no memory for the compressor: nothing sound can be written
        return;
    }
    // Deflated into a buffer of the worst-case size, then appended after its header.
    // Left uninitialised: only the pages the compressor writes are ever touched.
    const std::size_t bound = libdeflate_deflate_compress_bound(c, content.size());
    const std::unique_ptr<std::uint8_t[]> data(new (std::nothrow) std::uint8_t[bound]);
    if (!data) {
        too_large_ = true;
        return;
    }
    const std::size_t produced = libdeflate_deflate_compress(c, content.data(), content.size(), data.get(), bound);
    if (produced == 0 || produced >= content.size()) {
        // Incompressible (or tiny) content is stored as it is.
        w.method = 0;
        w.compressed_size = content.size();
        append_entry(std::move(w), std::span(reinterpret_cast<const std::uint8_t*>(content.data()), content.size()));
        return;
    }
    w.compressed_size = produced;
    append_entry(std::move(w), std::span(data.get(), produced));
}

void ZipWriter::add_stored(const ZipEntry& entry, std::span<const std::uint8_t> data) {
    Written w{entry.name, 0, data.size(), entry.uncompressed_size, entry.crc32, entry.method,
              static_cast<std::uint16_t>((entry.flags & kCopiedFlags) | kUtf8Names)};
    append_entry(std::move(w), data);
}

std::expected<std::vector<std::uint8_t>, std::string> ZipWriter::finish() {
    const std::uint64_t directory_offset = out_.size();
    for (const Written& w : written_) {
        put32(out_, kCentralHeaderSig);
        put16(out_, 0x0314);  // made by: version 2.0, Unix (so external attributes are file modes)
        put_entry_fields(w);
        put16(out_, 0);  // extra
        put16(out_, 0);  // comment
        put16(out_, 0);  // disk
        put16(out_, 0);  // internal attributes
        put32(out_, std::uint64_t(0100644) << 16);  // a regular file, rw-r--r--
        put32(out_, w.offset);
        put_bytes(out_, w.name);
    }
    const std::uint64_t directory_size = out_.size() - directory_offset;
    if (too_large_ || directory_offset > kMax32 || directory_size > kMax32) {
        out_.clear();
        written_.clear();
        too_large_ = false;
        return std::unexpected(std::string("the workbook is too large to save"));
    }
    put32(out_, kEocdSig);
    put16(out_, 0);
    put16(out_, 0);
    put16(out_, static_cast<std::uint32_t>(written_.size()));
    put16(out_, static_cast<std::uint32_t>(written_.size()));
    put32(out_, directory_size);
    put32(out_, directory_offset);
    put16(out_, 0);
    written_.clear();
    uncompressed_total_ = 0;
    return std::move(out_);
}

std::pair<std::uint16_t, std::uint16_t> dos_time_date(double serial) {
    // 1980-01-01 to 2108-12-31, the range the fields hold; NaN as the first day.
    serial = serial > 76335 ? 76335 : serial >= 29221 ? serial : 29221;
    const auto days = static_cast<std::int64_t>(serial);
    const double fraction = serial - static_cast<double>(days);
    auto seconds = static_cast<std::int64_t>(fraction * 86400 + 0.5);
    if (seconds >= 86400) seconds = 86399;
    const CivilDate civil = civil_from_days(days - 25569);  // serial 25569 is 1970-01-01
    const std::int64_t m = civil.month, d = civil.day;
    std::int64_t y = civil.year;
    y = std::clamp<std::int64_t>(y, 1980, 2107);
    const auto time = static_cast<std::uint16_t>((seconds / 3600) << 11 | (seconds / 60 % 60) << 5 | (seconds % 60) / 2);
    const auto date = static_cast<std::uint16_t>((y - 1980) << 9 | m << 5 | d);
    return {time, date};
}

}  // namespace kelvo::xlsx
