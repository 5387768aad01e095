// The package container: a ZIP archive read from memory, and one written into memory
// (ZipWriter, below). Opening checks the end
// of central directory record and the central directory; entries are read whole
// (stored or deflated, inflated with libdeflate, CRC-32 checked) into a buffer of
// their declared size.
//
// Contract: every offset and length taken from the archive is checked against the
// bytes before use; nothing is allocated beyond what an entry declares; opening
// fails only with a ZipError, and reading an entry that cannot be read whole
// (unsupported method, encryption, corrupt data, data that inflates beyond or
// ends before its declared size, a CRC-32 mismatch) gives nothing. Never throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelvo::xlsx {

struct ZipError {
    enum class Kind : std::uint8_t {
        Invalid,      // not a ZIP archive, or its directory is damaged
        Unsupported,  // a feature this reader does not handle (several disks)
        Io,           // a record runs past the end of the bytes
    };
    Kind kind = Kind::Invalid;
    std::string reason;  // for Invalid and Unsupported, e.g. "Could not find EOCD"
};

struct ZipEntry {
    std::string name;
    std::uint64_t compressed_size = 0;
    std::uint64_t uncompressed_size = 0;  // as declared by the central directory
    std::uint64_t local_header_offset = 0;
    std::uint32_t crc32 = 0;
    std::uint16_t method = 0;  // 0 stored, 8 deflated
    std::uint16_t flags = 0;
    bool header_ok = true;     // false when the entry's directory record could not be read whole
};

class ZipArchive {
public:
    // Reads the directory. The bytes must outlive the archive.
    static std::expected<ZipArchive, ZipError> open(std::span<const std::uint8_t> bytes);

    const std::vector<ZipEntry>& entries() const { return entries_; }
    // The sum of the declared uncompressed sizes (entries whose header could not be
    // read count 0).
    std::uint64_t declared_total() const;
    // The entry with exactly this name; otherwise the first whose name equals it
    // with ASCII letters folded to lower case.
    std::optional<std::size_t> find(std::string_view name) const;
    // The whole uncompressed content of an entry, or nothing when it cannot be read.
    std::optional<std::string> read(std::size_t index) const;
    // An entry's data as stored (compressed or not, unchecked), or nothing when its
    // local header or data lie outside the bytes.
    std::optional<std::span<const std::uint8_t>> stored_data(std::size_t index) const;

private:
    std::span<const std::uint8_t> bytes_;
    std::vector<ZipEntry> entries_;
};

// Writes a ZIP archive into memory, one entry after another: each entry's data is
// deflated (or copied as another archive stored it) straight into the output, so
// that a caller holds at most one entry's uncompressed content at a time. Sizes and
// offsets beyond 4 GiB and more than 65,535 entries are refused (finish() then
// fails) rather than written in the Zip64 form.
class ZipWriter {
public:
    // `dos_time` and `dos_date`: the modification time stamped on every entry, in the
    // MS-DOS encoding.
    ZipWriter(std::uint16_t dos_time, std::uint16_t dos_date);
    ~ZipWriter();
    ZipWriter(const ZipWriter&) = delete;
    ZipWriter& operator=(const ZipWriter&) = delete;

    // Adds an entry holding `content`, deflated.
    void add(std::string_view name, std::string_view content);
    // Adds an entry as another archive stored it: its method, CRC-32, sizes and data
    // are taken as they are.
    void add_stored(const ZipEntry& entry, std::span<const std::uint8_t> data);
    // The sum of the entries' uncompressed sizes so far.
    std::uint64_t uncompressed_total() const { return uncompressed_total_; }
    // The archive's bytes (the central directory appended), or the reason it cannot
    // be written. The writer is empty afterwards.
    std::expected<std::vector<std::uint8_t>, std::string> finish();

private:
    struct Written {
        std::string name;
        std::uint64_t offset, compressed_size, uncompressed_size;
        std::uint32_t crc32;
        std::uint16_t method, flags;
    };
    void append_entry(Written w, std::span<const std::uint8_t> data);
    void put_entry_fields(const Written& w);
    std::vector<std::uint8_t> out_;
    std::vector<Written> written_;
    std::uint16_t dos_time_, dos_date_;
    void* compressor_ = nullptr;
    std::uint64_t uncompressed_total_ = 0;
    bool too_large_ = false;
};

// The MS-DOS time and date fields of a local time given as a serial day number
// (days since 1899-12-30, with the time as the fraction); years outside 1980-2107
// are clamped to that range.
std::pair<std::uint16_t, std::uint16_t> dos_time_date(double serial);

}  // namespace kelvo::xlsx
