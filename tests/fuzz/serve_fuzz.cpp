// The asset server over arbitrary request addresses and configured policies, with a small page
// of its own (a start page, a script, an image, a folder index, a damaged stream). Whatever the
// address, the answer is one of the page's files with its headers, or the plain "not found".
#include <brotli/encode.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/core/utf8.hpp"
#include "shell/serve.hpp"

namespace {

using namespace dupliscope;

constexpr std::string_view kOrigin = "dupliscope://localhost";

std::string compress(const std::string& plain) {
    // Goes in as the room in `out` and comes back as the encoded length, which is why the string
    // is cut to it afterwards.
    size_t size = BrotliEncoderMaxCompressedSize(plain.size()) + 64;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        abort();
    out.resize(size);
    return out;
}

// Keys and streams pair up by index. Members are initialised in declaration order, so both lists
// must stay above `entries`, and `entries` and `hashes` above `set`, which is built from them.
struct Page {
    std::vector<std::string> keys = {"/index.html",      "/assets/app.js", "/img/logo.png",
                                     "/docs/index.html", "/broken.css",    "/caf\xC3\xA9.txt"};
    // The 0xFF byte makes the start page invalid UTF-8, so a served copy can differ from the
    // stored bytes. The fifth stream is stored without compression, as the damaged one.
    std::vector<std::string> streams = {compress("<!doctype html><html><body>start \xFF</body></html>"),
                                        compress("console.log(1);"),
                                        compress(std::string("\x89PNG\r\n\x1A\n", 8) + "IHDR"),
                                        compress("<html><p>docs</p></html>"),
                                        "not a brotli stream",
                                        compress("text")};
    std::vector<AssetEntry> entries;
    std::vector<PolicyHash> hashes = {{PolicyHash::Kind::script, "'sha256-abc='"},
                                      {PolicyHash::Kind::style, "'sha256-def='"}};
    PageAssetSet set;

    Page() : entries(make_entries()), set(entries, hashes) {}
    std::vector<AssetEntry> make_entries() const {
        std::vector<AssetEntry> out;
        for (size_t i = 0; i < keys.size(); ++i) out.push_back({keys[i], streams[i]});
        return out;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const Page page;
    FuzzedDataProvider in(data, size);
    std::optional<std::string> policy;
    // An absent policy and an empty one are different cases. The address takes all the bytes that
    // remain, so it has to be read last.
    if (in.ConsumeBool()) policy = in.ConsumeRandomLengthString(256);
    const std::string url = in.ConsumeRemainingBytesAsString();

    const ServeResponse response = serve(url, page.set, kOrigin, policy);
    const std::string* allow = response.header("Access-Control-Allow-Origin");
    // These must hold for error answers too, so they are checked before the status.
    if (allow == nullptr || *allow != kOrigin || response.content_type.empty()) __builtin_trap();
    if (response.status == 200) {
        // The body is one of the page's files, decompressed.
        bool known = false;
        // A key whose lookup gives nothing is skipped. The body may be the exact bytes or their
        // lossy UTF-8 form, so either match counts.
        for (const auto& key : page.keys)
            if (auto plain = page.set.lookup(key))
                known |= *plain == response.body || utf8_lossy(*plain) == response.body;
        if (!known) __builtin_trap();
        // Where a policy header is sent, the body must already be valid text: the start page with
        // its raw 0xFF would trap here.
        if (response.header("Content-Security-Policy") && !is_valid_utf8(response.body)) __builtin_trap();
    } else if (response.status != 500 || response.content_type != "text/plain") {
        __builtin_trap();
    }

    // The raw address also goes straight to the helpers, reaching inputs that serve() might turn
    // away earlier. Only the decoded text has a checked result; the other calls just have to
    // return.
    if (!is_valid_utf8(percent_decode_lossy(url))) __builtin_trap();
    if (policy) (void)page_policy(*policy, page.hashes);
    (void)content_type_for(url, url);
    (void)brotli_decompress(url);
    return 0;
}
