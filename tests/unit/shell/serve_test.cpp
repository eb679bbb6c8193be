// serve(): which file a request gets, with which type and headers; and the embedded page itself.
#include "shell/serve.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <filesystem>
#include <map>

#include "config/app_config.hpp"
#include "support/test_support.hpp"

namespace dupliscope {
namespace {

constexpr std::string_view kOrigin = "dupliscope://localhost";
const std::string kStartPage = "<!doctype html><html><head><title>t</title></head><body>start</body></html>";
const std::string kScript = "console.log('page script');";
// The eight bytes of the PNG signature are enough for the type to be sniffed; the rest is filler
// and no real image.
const std::string kLogo = std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR....";
// The explicit length keeps the zero bytes. Built from the bare literal, the string would end
// after "wOF2" and lose the four bytes that follow the signature.
const std::string kFont = std::string("wOF2\x00\x01\x00\x00", 8) + "font data";

std::string compress(const std::string& plain) {
    // size goes in as the room available and comes back as the bytes written, which is why the
    // buffer is cut to it afterwards.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::string out(size, '\0');
    EXPECT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                      reinterpret_cast<const uint8_t*>(plain.data()), &size,
                                      reinterpret_cast<uint8_t*>(out.data())));
    out.resize(size);
    return out;
}

std::string base64_sha256(const std::string& data) {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    // 32 digest bytes encode to 44 characters plus a terminating zero, so 64 is enough. The
    // returned count leaves out the zero.
    unsigned char text[64];
    const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

// A small store: keys and Brotli streams owned by the fixture.
struct Store {
    // streams is filled completely before entries is built from it, because a growing vector moves
    // its strings and would leave any view into them dangling. The text "<corrupt>" is stored as
    // bytes that are not Brotli, to give an entry that cannot be unpacked.
    explicit Store(std::map<std::string, std::string> files, bool with_hash = true) {
        for (auto& [key, plain] : files)
            streams.emplace_back(key, plain == "<corrupt>" ? "not brotli" : compress(plain));
        for (auto& [key, stream] : streams) entries.push_back({key, stream});
        // The single quotes belong to the policy's syntax for a hash source. The hash is that of
        // kScript, whichever files the store holds.
        hash_text = "'sha256-" + base64_sha256(kScript) + "'";
        if (with_hash) hashes.push_back({PolicyHash::Kind::script, hash_text});
    }
    PageAssetSet set() const { return PageAssetSet(entries, hashes); }

    std::vector<std::pair<std::string, std::string>> streams;
    std::vector<AssetEntry> entries;
    std::vector<PolicyHash> hashes;
    std::string hash_text;
};

// The Store is built directly in the caller's variable, without a copy or move, so its entries
// keep referring to its own streams.
Store standard_store() {
    return Store({{"/index.html", kStartPage},
                  {"/assets/index-g1xGSvxD.js", kScript},
                  {"/assets/logo-Bfx1S72p.png", kLogo},
                  {"/assets/inter-latin-400-normal-C38fXH4l.woff2", kFont},
                  {"/assets/broken.css", "<corrupt>"}});
}

TEST(Serve, ChoosesTheFileAndItsType) {
    const Store store = standard_store();
    const PageAssetSet assets = store.set();
    const std::optional<std::string> policy = config::app_configuration().security.csp;
    struct Case {
        std::string url;
        std::string body;
        std::string type;
    };
    const std::string origin(kOrigin);
    // The query and fragment are dropped and percent escapes decoded before the lookup, so
    // "logo%2DBfx1S72p.png" finds the key with a hyphen. A path that matches no key ends at the
    // start page.
    const Case cases[] = {
        {origin, kStartPage, "text/html"},
        {origin + "/", kStartPage, "text/html"},
        {origin + "/index.html?x=1#top", kStartPage, "text/html"},
        {origin + "/assets/", kStartPage,
         "text/html"},  // /assets, /assets.html, /assets/index.html, start page
        {origin + "/assets/missing.js", kStartPage, "text/html"},  // sniffed before the extension
        {origin + "/assets/index-g1xGSvxD.js", kScript, "text/javascript"},
        {origin + "/assets/logo%2DBfx1S72p.png", kLogo, "image/png"},
        {origin + "/assets/inter-latin-400-normal-C38fXH4l.woff2", kFont, "application/font-woff"},
        {origin + "/INDEX.HTML", kStartPage, "text/html"},         // keys are case-sensitive: last candidate
        {origin + "/assets/broken.css", kStartPage, "text/html"},  // a corrupt entry counts as absent
        {"https://elsewhere.example/assets/index-g1xGSvxD.js", kStartPage,
         "text/html"},  // foreign: empty path
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        const ServeResponse r = serve(c.url, assets, kOrigin, policy);
        // A fallback to the start page is also a 200, so the body and the type are what tell a
        // found file from a missing one.
        EXPECT_EQ(r.status, 200);
        EXPECT_EQ(r.body, c.body);
        EXPECT_EQ(r.content_type, c.type);
        ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
        EXPECT_EQ(*r.header("Access-Control-Allow-Origin"), origin);
        // Only documents carry the policy.
        EXPECT_EQ(r.header("Content-Security-Policy") != nullptr, c.body == kStartPage);
    }
}

TEST(Serve, StartPagePolicyAddsTheScriptHashToTheConfiguredDirectives) {
    const Store store = standard_store();
    const std::string configured = config::app_configuration().security.csp;
    const ServeResponse r = serve(std::string(kOrigin) + "/", store.set(), kOrigin, configured);
    ASSERT_NE(r.header("Content-Security-Policy"), nullptr);
    // The configured policy has no script-src, so one is added at the end, starting with 'self'
    // and followed by the hash. The sources of default-src are not carried over into it.
    EXPECT_EQ(*r.header("Content-Security-Policy"), configured + "; script-src 'self' " + store.hash_text);
    // Pins the configured text itself, since the comparison above would follow any change to it.
    EXPECT_EQ(
        configured,
        "default-src 'self' 'unsafe-inline' 'unsafe-eval'; img-src 'self' asset: https://asset.localhost "
        "http://asset.localhost blob: data: *");
}

TEST(Serve, PolicyAmendsExistingDirectivesOnlyWhereItHasSomethingToAdd) {
    const std::vector<PolicyHash> hashes = {{PolicyHash::Kind::script, "'sha256-A'"},
                                            {PolicyHash::Kind::script, "'sha256-B'"}};
    // An existing directive without 'self' gets it in front, and the hashes go at the end in their
    // given order.
    EXPECT_EQ(page_policy("default-src 'self'; script-src https://cdn", hashes),
              "default-src 'self'; script-src 'self' https://cdn 'sha256-A' 'sha256-B'");
    // 'self' is not added twice, and the uneven spacing around the semicolon comes out as "; ".
    EXPECT_EQ(page_policy("script-src 'self' ;  img-src *", hashes),
              "script-src 'self' 'sha256-A' 'sha256-B'; img-src *");
    // With no hashes the policy is returned unchanged and no empty script-src is added.
    EXPECT_EQ(page_policy("default-src 'self'", {}), "default-src 'self'");
    EXPECT_EQ(page_policy("default-src 'self'", {{PolicyHash::Kind::style, "'sha256-S'"}}),
              "default-src 'self'; style-src 'self' 'sha256-S'");
}

TEST(Serve, WithoutTheStartPageAMissingFileIsAServerError) {
    const Store store({{"/assets/index-g1xGSvxD.js", kScript}});
    const ServeResponse found =
        serve(std::string(kOrigin) + "/assets/index-g1xGSvxD.js", store.set(), kOrigin, "x");
    EXPECT_EQ(found.status, 200);
    // This store has no start page, so the last candidate is missing too. The error answer still
    // has a body and the origin header, but no policy.
    const ServeResponse r =
        serve(std::string(kOrigin) + "/nothing", store.set(), kOrigin, "default-src 'self'");
    EXPECT_EQ(r.status, 500);
    EXPECT_FALSE(r.body.empty());
    ASSERT_NE(r.header("Access-Control-Allow-Origin"), nullptr);
    EXPECT_EQ(r.header("Content-Security-Policy"), nullptr);
}

TEST(Serve, PercentDecodingReplacesInvalidUtf8) {
    EXPECT_EQ(percent_decode_lossy("a%2Db%20c"), "a-b c");
    EXPECT_EQ(percent_decode_lossy("%C3%A9"), "\xC3\xA9");
    // A lone FF byte can never be valid UTF-8, so it becomes U+FFFD, which is EF BF BD in UTF-8.
    EXPECT_EQ(percent_decode_lossy("x%FFy"), "x\xEF\xBF\xBDy");
    EXPECT_EQ(percent_decode_lossy("%E2%82"), "\xEF\xBF\xBD");  // truncated sequence: one replacement
    EXPECT_EQ(percent_decode_lossy("%zz%4"), "%zz%4");          // not an escape: kept as is
}

TEST(Serve, SniffingBeatsTheExtensionExceptForSvg) {
    EXPECT_EQ(content_type_for("a/page.js", "  <!DOCTYPE html>"), "text/html");
    // For .svg the extension decides, even when the content looks like HTML.
    EXPECT_EQ(content_type_for("a/pic.svg", "<HTML>"), "image/svg+xml");
    EXPECT_EQ(content_type_for("a/x.css", "body{}"), "text/css");
    // Same extension, but only the first has the version bytes 00 01 00 00 that sniffing
    // recognises after "wOFF"; the second falls back to the extension and gets another type.
    EXPECT_EQ(content_type_for("a/x.woff", std::string("wOFF\x00\x01\x00\x00", 8)), "application/font-woff");
    EXPECT_EQ(content_type_for("a/x.woff", std::string("wOFF\x00\x02\x00\x00", 8)), "font/woff");
    EXPECT_EQ(content_type_for("a/x.unknown", "plain"), "application/octet-stream");
}

// The page as the build embedded it: every file of the built page folder, byte for byte.
TEST(EmbeddedPage, EveryKeyRoundTripsToTheBuiltBytes) {
    const PageAssetSet& page = embedded_page();
    const std::filesystem::path root = DUPLISCOPE_PAGE_DIR;
    size_t files = 0;
    for (const auto& item : std::filesystem::recursive_directory_iterator(root)) {
        if (!item.is_regular_file()) continue;
        ++files;
        // Keys are the paths below the page folder with forward slashes and a leading one, such as
        // "/assets/logo-Bfx1S72p.png".
        const std::string key = "/" + std::filesystem::relative(item.path(), root).generic_string();
        SCOPED_TRACE(key);
        const auto plain = page.lookup(key);
        ASSERT_TRUE(plain.has_value());
        EXPECT_EQ(*plain, testing::read_file(item.path()));
        std::string changed = key;
        // Flips the lowest bit of the last character, so "/index.html" becomes "/index.htmm". A
        // near miss, or a key with something appended, must find nothing.
        changed.back() ^= 1;
        EXPECT_FALSE(page.lookup(changed).has_value());
        EXPECT_FALSE(page.lookup(key + "x").has_value());
    }
    // The loop shows that each built file is embedded; the equal size then shows that nothing else
    // is. The fixed count also keeps an empty folder from passing.
    EXPECT_EQ(files, 68u);
    EXPECT_EQ(page.size(), 68u);
    for (const char* key : {"/index.html", "/assets/index-g1xGSvxD.js", "/assets/index-6id12LH0.css",
                            "/assets/logo-Bfx1S72p.png", "/assets/inter-latin-400-normal-C38fXH4l.woff2",
                            "/assets/outfit-latin-700-normal-D4itBLBr.woff"})
        EXPECT_TRUE(page.lookup(key).has_value()) << key;
}

TEST(EmbeddedPage, StartPagePolicyHashIsTheServedScript) {
    const PageAssetSet& page = embedded_page();
    const auto policy = config::app_configuration().security.csp;
    // The expected hash is computed from the body as served, so the policy has to fit the bytes
    // the page really receives.
    const ServeResponse script =
        serve("dupliscope://localhost/assets/index-g1xGSvxD.js", page, kOrigin, policy);
    ASSERT_EQ(script.status, 200);
    // Status 200 alone would also fit the start page served in place of a missing script; the type
    // rules that out.
    EXPECT_EQ(script.content_type, "text/javascript");
    const ServeResponse start = serve("dupliscope://localhost/", page, kOrigin, policy);
    ASSERT_NE(start.header("Content-Security-Policy"), nullptr);
    EXPECT_EQ(*start.header("Content-Security-Policy"),
              policy + "; script-src 'self' 'sha256-" + base64_sha256(script.body) + "'");
    const ServeResponse css =
        serve("dupliscope://localhost/assets/index-6id12LH0.css", page, kOrigin, policy);
    EXPECT_EQ(css.content_type, "text/css");
    // Looks for a piece of the real stylesheet, so a body of the right type but the wrong content
    // is noticed.
    EXPECT_NE(css.body.find("--font-primary"), std::string::npos);
}

}  // namespace
}  // namespace dupliscope
