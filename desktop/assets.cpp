/*
 * Finds the asset that answers a request path, derives a media type from the path's extension, and
 * unpacks the asset's Brotli data.
 */
#include "assets.h"

#include <brotli/decode.h>

namespace kelvo::host {

const Asset* find_asset(AssetTable table, std::string_view path) {
    for (const Asset& a : table) {
        if (a.path == path) return &a;
    }
    return nullptr;
}

const Asset* resolve_request(AssetTable table, std::string_view path) {
    if (const Asset* a = find_asset(table, path)) return a;
    std::string candidate(path);
    candidate += ".html";
    if (const Asset* a = find_asset(table, candidate)) return a;
    // Trailing slashes go first, so "/docs/" tries "/docs/index.html", and "/" shrinks to nothing
    // and tries "/index.html".
    candidate.assign(path);
    while (!candidate.empty() && candidate.back() == '/') candidate.pop_back();
    candidate += "/index.html";
    if (const Asset* a = find_asset(table, candidate)) return a;
    // Unmatched paths, missing scripts included, get the root page; null means the table lacks
    // that too.
    return find_asset(table, "/index.html");
}

std::string_view media_type(std::string_view path) {
    const auto dot = path.rfind('.');
    const auto slash = path.rfind('/');
    // A dot before the last slash belongs to a directory: "/v1.2/readme" has no extension.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) return "application/octet-stream";
    const std::string_view ext = path.substr(dot);
    if (ext == ".html") return "text/html";
    if (ext == ".js") return "text/javascript";
    if (ext == ".css") return "text/css";
    if (ext == ".wasm") return "application/wasm";
    return "application/octet-stream";
}

bool decompress_into(const Asset& asset, std::uint8_t* out) {
    // Passed in as the room in out, which must hold original_size bytes, and overwritten with the
    // count written; a shorter result fails too.
    std::size_t decoded = asset.original_size;
    const auto result = BrotliDecoderDecompress(asset.size, asset.data, &decoded, out);
    return result == BROTLI_DECODER_RESULT_SUCCESS && decoded == asset.original_size;
}

std::optional<std::string> decompress(const Asset& asset) {
    std::string out(asset.original_size, '\0');
    if (!decompress_into(asset, reinterpret_cast<std::uint8_t*>(out.data()))) return std::nullopt;
    return out;
}

}  // namespace kelvo::host
