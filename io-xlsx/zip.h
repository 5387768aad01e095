// The package container: a ZIP archive read from memory. Opening checks the end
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

private:
    std::span<const std::uint8_t> bytes_;
    std::vector<ZipEntry> entries_;
};

}  // namespace kelvo::xlsx
