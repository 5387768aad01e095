// The host's asset table: lookup with its fallbacks, media types, Brotli round
// trips, the embedded copy of the built interface, and the drop hand-over script.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "appearance.h"
#include "assets.h"
#include "window.h"

using namespace kelvo::host;

namespace {

// Returns one complete Brotli stream. `size` goes into the encoder as the buffer's capacity and
// comes back as the number of bytes written. An encoder failure is recorded against the running
// test but does not stop it.
std::vector<std::uint8_t> brotli(const std::string& data) {
    std::size_t size = BrotliEncoderMaxCompressedSize(data.size()) + 16;
    std::vector<std::uint8_t> out(size);
    EXPECT_TRUE(BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, data.size(),
                                      reinterpret_cast<const std::uint8_t*>(data.data()), &size, out.data()));
    // Cuts off the unused capacity, because callers take the vector's size as the length of the
    // stream.
    out.resize(size);
    return out;
}

// A small table built here, independent of the real build.
struct TestTable {
    // The four vectors run in parallel: index i is the same file in each.
    std::vector<std::string> paths;
    std::vector<std::string> contents;
    // `assets` holds raw pointers into these buffers, so they must stay unchanged for as long as
    // the table is used. A copy of the struct would still point at the original's buffers.
    std::vector<std::vector<std::uint8_t>> packed;
    std::vector<Asset> assets;

    explicit TestTable(std::vector<std::pair<std::string, std::string>> files) {
        for (auto& [p, c] : files) {
            paths.push_back(p);
            contents.push_back(c);
        }
        for (auto& c : contents) packed.push_back(brotli(c));
        for (std::size_t i = 0; i < paths.size(); ++i) {
            // The order is path, stream, compressed size, uncompressed size. For "/empty.txt" the
            // last is 0 while the stream itself is not empty, since Brotli encodes even no data as
            // at least one byte.
            assets.push_back({paths[i], packed[i].data(), packed[i].size(), contents[i].size()});
        }
    }
    AssetTable table() const { return assets; }
};

const TestTable& sample() {
    // Built on the first call and shared by the tests, so pointers into it hold for the whole run.
    // The wasm content passes its length, 8, because it starts with a NUL byte, at which
    // conversion from a plain literal would stop.
    static const TestTable t({
        {"/index.html", "<!doctype html><title>Kelvo</title>"},
        {"/assets/index-abc.js", "console.log('hi');"},
        {"/assets/index-abc.css", "body{margin:0}"},
        {"/assets/kelvo-abc.wasm", std::string("\0asm\1\0\0\0", 8)},
        {"/help.html", "help page"},
        {"/docs/index.html", "docs page"},
        {"/empty.txt", ""},
    });
    return t;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST(AssetTable, ResolvesListedPathsAndFallbacks) {
    const struct {
        const char* request;
        const char* served;
    } cases[] = {
        {"/index.html", "/index.html"},
        {"/assets/index-abc.js", "/assets/index-abc.js"},
        {"/assets/kelvo-abc.wasm", "/assets/kelvo-abc.wasm"},
        {"/help", "/help.html"},
        {"/docs", "/docs/index.html"},
        {"/docs/", "/docs/index.html"},
        {"/", "/index.html"},
        {"/no/such/path", "/index.html"},
        {"", "/index.html"},
        {"/assets/index-abc.js/", "/index.html"},
        {"/ASSETS/INDEX-ABC.JS", "/index.html"},
    };
    // "/help" finds its page by an added ".html", and "/docs" by its index page, with or without
    // the slash. A script path with a trailing slash or in other letter case counts as unknown and
    // gets "/index.html".
    for (const auto& c : cases) {
        const Asset* a = resolve_request(sample().table(), c.request);
        ASSERT_NE(a, nullptr) << c.request;
        EXPECT_EQ(a->path, c.served) << c.request;
    }
}

TEST(AssetTable, NoPageNoAnswer) {
    const TestTable t(std::vector<std::pair<std::string, std::string>>{{"/a.js", "x"}});
    // With no "/index.html" in the table there is nothing to fall back on, so an unknown path
    // gives null, while a listed path is still found.
    EXPECT_EQ(resolve_request(t.table(), "/nothing"), nullptr);
    EXPECT_NE(resolve_request(t.table(), "/a.js"), nullptr);
}

TEST(AssetTable, MediaTypes) {
    const struct {
        const char* path;
        const char* type;
    } cases[] = {
        {"/index.html", "text/html"},
        {"/assets/index-DGOeXbJr.js", "text/javascript"},
        {"/assets/index-yAYlmwlJ.css", "text/css"},
        {"/assets/kelvo-DEdGntNm.wasm", "application/wasm"},
        {"/empty.txt", "application/octet-stream"},
        {"/no.dot/file", "application/octet-stream"},
    };
    // The type follows the file's extension; an unlisted one, or a dot that belongs only to a
    // directory name, gives the generic binary type.
    for (const auto& c : cases) EXPECT_EQ(media_type(c.path), c.type) << c.path;
}

TEST(AssetTable, BrotliRoundTrip) {
    // The samples include an empty file and one with NUL bytes, so both go through the round trip.
    for (std::size_t i = 0; i < sample().assets.size(); ++i) {
        const auto out = decompress(sample().assets[i]);
        ASSERT_TRUE(out.has_value()) << sample().paths[i];
        EXPECT_EQ(*out, sample().contents[i]);
    }
    // A large, varied text survives too.
    std::string big;
    // Each thirteenth number ends a line, starting with i = 0: "0", newline, "7919,", "15838," and
    // so on. The product peaks at 199,999 * 7919 = 1,583,792,081, which fits a 32-bit int; going
    // much beyond 271,000 rounds would overflow it.
    for (int i = 0; i < 200000; ++i) big += std::to_string(i * 7919 % 104729) + (i % 13 ? "," : "\n");
    const auto packed = brotli(big);
    EXPECT_LT(packed.size(), big.size() / 2);
    const Asset a{"/big.txt", packed.data(), packed.size(), big.size()};
    EXPECT_EQ(decompress(a), big);
}

TEST(AssetTable, DamagedStreamsAreRefused) {
    const Asset& good = sample().assets[0];
    // Half of a valid stream ends before its final block is complete.
    std::vector<std::uint8_t> cut(good.data, good.data + good.size / 2);
    const Asset truncated{good.path, cut.data(), cut.size(), good.original_size};
    EXPECT_FALSE(decompress(truncated).has_value());
    // The stream is intact here, but yields 35 bytes where 36 are declared, so the declared size
    // must match exactly.
    const Asset wrong_size{good.path, good.data, good.size, good.original_size + 1};
    EXPECT_FALSE(decompress(wrong_size).has_value());
    const std::uint8_t junk[] = {0xff, 0xff, 0xff, 0xff, 0xff};
    const Asset garbage{"/x", junk, sizeof junk, 10};
    EXPECT_FALSE(decompress(garbage).has_value());
}

// The executable's table holds exactly the built interface, byte for byte.
TEST(EmbeddedAssets, MatchTheBuiltInterface) {
    namespace fs = std::filesystem;
    const fs::path root = KELVO_UI_DIR;
    std::vector<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        // Gives the form of the table's keys: a leading slash, then forward slashes, as in
        // "/assets/x.js".
        if (e.is_regular_file()) on_disk.push_back("/" + fs::relative(e.path(), root).generic_string());
    }
    const AssetTable table = embedded_assets();
    // Equal counts, together with finding each distinct disk path below, rule out extra entries in
    // the table.
    ASSERT_EQ(table.size(), on_disk.size());
    int scripts = 0, styles = 0, modules = 0;
    for (const std::string& p : on_disk) {
        // resolve_request would hide a missing file by answering with the index page.
        const Asset* a = find_asset(table, p);
        ASSERT_NE(a, nullptr) << p;
        // The leading slash must go, since joining an absolute path would replace `root`.
        EXPECT_EQ(decompress(*a), read_file(root / p.substr(1))) << p;
        // Leaves 16 bytes for files that do not shrink under compression.
        EXPECT_LE(a->size, a->original_size + 16) << p;
        const auto type = media_type(p);
        scripts += type == "text/javascript";
        styles += type == "text/css";
        modules += type == "application/wasm";
        if (p != "/index.html") {
            // Searching backwards from position 0 can match only at the start, making this a
            // prefix test.
            EXPECT_EQ(p.rfind("/assets/", 0), 0u) << p;
        }
    }
    EXPECT_EQ(scripts, 1);
    EXPECT_EQ(styles, 1);
    EXPECT_EQ(modules, 1);
    // The page refers to the other three by their absolute paths.
    const auto page = decompress(*find_asset(table, "/index.html"));
    ASSERT_TRUE(page.has_value());
    for (const std::string& p : on_disk) {
        if (p.ends_with(".js") || p.ends_with(".css")) {
            // Including the quotes makes the path match as a whole value, not as part of a longer
            // one.
            EXPECT_NE(page->find("\"" + p + "\""), std::string::npos) << p;
        }
    }
    EXPECT_NE(page->find("<title>Kelvo</title>"), std::string::npos);
    EXPECT_EQ(resolve_request(table, "/no/such/path")->path, "/index.html");
}

TEST(DroppedFile, ScriptQuotesTheNameSafely) {
    EXPECT_EQ(dropped_file_script("a.xlsx", "QUJD", "file-1"),
              "window.kelvoOpenDroppedFile && window.kelvoOpenDroppedFile(\"a.xlsx\", \"QUJD\", \"file-1\");");
    // Quote, backslash and newline must be escaped, or they would end or break the JavaScript
    // string literal.
    EXPECT_EQ(dropped_file_script("q\"b\\c\n.xlsx", "", "file-2"),
              "window.kelvoOpenDroppedFile && window.kelvoOpenDroppedFile(\"q\\\"b\\\\c\\u000a.xlsx\", \"\", \"file-2\");");
    EXPECT_EQ(dropped_file_script("Überblick.xlsx", "", "file-3"),
              "window.kelvoOpenDroppedFile && window.kelvoOpenDroppedFile(\"Überblick.xlsx\", \"\", \"file-3\");");
}

TEST(Automation, OnlyWhenWebDriverStartedTheHost) {
    struct Case {
        const char* inspector;
        const char* parent;
        bool allowed;
    };
    const Case cases[] = {
        {"127.0.0.1:4000", "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebDriver", true},
        {"127.0.0.1:4000", "WebKitWebDriver", true},
        {nullptr, "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/WebKitWebDriver", false},
        {"", "/usr/bin/WebKitWebDriver", false},
        // The variable set in an ordinary session: started from a shell, make or a launcher.
        {"127.0.0.1:4000", "/usr/bin/bash", false},
        {"127.0.0.1:4000", "/usr/bin/make", false},
        {"127.0.0.1:4000", "/usr/bin/WebKitWebDriver-wrapper", false},
        {"127.0.0.1:4000", "/opt/WebKitWebDriver/bin/launcher", false},
        {"127.0.0.1:4000", "", false},
        {nullptr, "", false},
    };
    // Both conditions must hold: a non-empty inspector address, and a parent whose last path
    // component is exactly "WebKitWebDriver". A longer name or a directory of that name is not
    // enough.
    for (const Case& c : cases) {
        EXPECT_EQ(automation_allowed(c.inspector, c.parent), c.allowed) << (c.inspector ? c.inspector : "(unset)") << " from " << c.parent;
    }
}

TEST(Appearance, ColorSchemeSetting) {
    struct Case {
        GVariant* value;
        std::optional<bool> dark;
    };
    const Case cases[] = {
        {g_variant_new_uint32(1), true},
        {g_variant_new_uint32(2), false},
        {g_variant_new_uint32(0), false},
        {g_variant_new_uint32(7), false},
        // Read's answer: the value inside one more variant.
        {g_variant_new_variant(g_variant_new_uint32(1)), true},
        {g_variant_new_variant(g_variant_new_variant(g_variant_new_uint32(2))), false},
        {g_variant_new_string("prefer-dark"), std::nullopt},
        {g_variant_new_int32(1), std::nullopt},
        {nullptr, std::nullopt},
    };
    for (const Case& c : cases) {
        // New GVariants start with a floating reference. Sinking it makes the test the owner, so
        // the value lives through the check and the unref below releases it.
        if (c.value != nullptr) g_variant_ref_sink(c.value);
        // Type annotations tell "uint32 1" from a plain int32 1 in failure messages. The null case
        // is duplicated so that g_free fits both branches.
        gchar* text = c.value != nullptr ? g_variant_print(c.value, TRUE) : g_strdup("(none)");
        // Only an unsigned 1 means dark; other unsigned numbers mean not dark. A value of another
        // type, or null, gives no answer instead of false.
        EXPECT_EQ(color_scheme_is_dark(c.value), c.dark) << text;
        g_free(text);
        if (c.value != nullptr) g_variant_unref(c.value);
    }
}
