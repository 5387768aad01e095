// The interface files embedded in the host: a table from request path to
// Brotli-compressed content, the lookup with its fallbacks, the media types,
// and decompression. No GTK here, so it is tested on its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvo::host {

struct Asset {
    std::string_view path;        // request path, e.g. "/index.html"
    const std::uint8_t* data;     // Brotli stream
    std::size_t size;             // bytes of the Brotli stream
    std::size_t original_size;    // bytes once decompressed
};

using AssetTable = std::span<const Asset>;

// The table compiled into the executable from the built interface.
AssetTable embedded_assets();

// The asset stored under exactly this path, or nullptr.
const Asset* find_asset(AssetTable table, std::string_view path);

// The asset that answers a request: the path itself, then the path followed by
// ".html", then by "/index.html", else the page "/index.html". nullptr only
// when the table has no page at all.
const Asset* resolve_request(AssetTable table, std::string_view path);

// Media type by extension: .html text/html, .js text/javascript, .css text/css,
// .wasm application/wasm, anything else application/octet-stream.
std::string_view media_type(std::string_view path);

// Decompresses into out, which holds asset.original_size bytes; false when the
// stream is damaged or does not have the stored size.
bool decompress_into(const Asset& asset, std::uint8_t* out);

// The decompressed content, or nothing when the stream is damaged.
std::optional<std::string> decompress(const Asset& asset);

}  // namespace kelvo::host
