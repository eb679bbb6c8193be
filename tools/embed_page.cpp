// Build-time embedder: turns the built page folder into the program's asset table.
// Every file becomes one Brotli stream (22-bit window) keyed by its absolute path; the SHA-256 of
// each script goes into the content security policy; the raw window icon is embedded beside them.
// Usage: embed_page <page folder> <window icon .rgba> <output .cpp>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + path.string());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string compress(const std::string& plain, BrotliEncoderMode mode) {
    size_t size = BrotliEncoderMaxCompressedSize(plain.size());
    if (size == 0) size = plain.size() + 1024;
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, 22, mode, plain.size(),
                               reinterpret_cast<const uint8_t*>(plain.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data())))
        throw std::runtime_error("Brotli compression failed");
    out.resize(size);
    return out;
}

std::string sha256_base64(const std::string& plain) {
    unsigned char digest[SHA256_DIGEST_LENGTH];
    unsigned int length = 0;
    EVP_Digest(plain.data(), plain.size(), digest, &length, EVP_sha256(), nullptr);
    unsigned char text[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
    const int n = EVP_EncodeBlock(text, digest, static_cast<int>(length));
    return std::string(reinterpret_cast<char*>(text), static_cast<size_t>(n));
}

// A C++ string literal of arbitrary bytes: octal escapes (always three digits, so a following
// digit is never swallowed) for everything that is not plain printable text.
void write_literal(std::ostream& out, const std::string& bytes) {
    out << '"';
    size_t column = 0;
    for (unsigned char c : bytes) {
        if (column >= 100) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\' && c != '?') {
            out << static_cast<char>(c);
            ++column;
        } else {
            char esc[5];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out << esc;
            column += 4;
        }
    }
    out << '"';
}

struct Entry {
    std::string key;
    std::string plain;
    std::string stream;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: embed_page <page folder> <window icon .rgba> <output .cpp>\n";
        return 2;
    }
    try {
        const fs::path root = argv[1];
        std::vector<Entry> entries;
        for (const auto& item : fs::recursive_directory_iterator(root)) {
            if (!item.is_regular_file()) continue;
            entries.push_back(
                {"/" + fs::relative(item.path(), root).generic_string(), read_all(item.path()), {}});
        }
        std::sort(entries.begin(), entries.end(),
                  [](const Entry& a, const Entry& b) { return a.key < b.key; });
        if (std::none_of(entries.begin(), entries.end(),
                         [](const Entry& e) { return e.key == "/index.html"; }))
            throw std::runtime_error("the page folder has no index.html");

        // Maximum quality is slow on the larger files; the entries are independent.
        std::vector<std::thread> workers;
        const size_t threads = std::max(1u, std::thread::hardware_concurrency());
        for (size_t t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                for (size_t i = t; i < entries.size(); i += threads) {
                    const auto& key = entries[i].key;
                    const bool font = key.ends_with(".woff") || key.ends_with(".woff2");
                    const bool text = key.ends_with(".html") || key.ends_with(".js") || key.ends_with(".css");
                    entries[i].stream = compress(entries[i].plain, font   ? BROTLI_MODE_FONT
                                                                   : text ? BROTLI_MODE_TEXT
                                                                          : BROTLI_MODE_GENERIC);
                }
            });
        for (auto& w : workers) w.join();

        const std::string icon = read_all(argv[2]);
        if (icon.size() != 32 * 32 * 4)
            throw std::runtime_error("the window icon must be 32 x 32 RGBA (4096 bytes)");

        std::ostringstream out;
        out << "// Generated at build time by tools/embed_page.cpp from the built page. Do not edit.\n"
            << "#include \"config/app_config.hpp\"\n#include \"shell/page_assets.hpp\"\n\n"
            << "namespace dupliscope {\n\nnamespace {\n\n";
        for (size_t i = 0; i < entries.size(); ++i) {
            out << "// " << entries[i].key << ": " << entries[i].plain.size() << " bytes, "
                << entries[i].stream.size() << " compressed\nconstexpr char kData" << i << "[] =\n    ";
            write_literal(out, entries[i].stream);
            out << ";\n";
        }
        out << "\nconstexpr AssetEntry kEntries[] = {\n";
        for (size_t i = 0; i < entries.size(); ++i)
            out << "    {\"" << entries[i].key << "\", {kData" << i << ", sizeof kData" << i << " - 1}},\n";
        out << "};\n\n// SHA-256 of every script, for the policy of the HTML pages.\nconstexpr PolicyHash "
               "kHashes[] = {\n";
        for (const auto& e : entries)
            if (e.key.ends_with(".js"))
                out << "    {PolicyHash::Kind::script, \"'sha256-" << sha256_base64(e.plain) << "'\"},\n";
        out << "};\n\n}  // namespace\n\n"
            << "const PageAssetSet& embedded_page() {\n    static const PageAssetSet page(kEntries, "
               "kHashes);\n"
            << "    return page;\n}\n\nnamespace config {\nconst unsigned char kWindowIcon[kWindowIconSize * "
               "kWindowIconSize * 4] = {";
        for (size_t i = 0; i < icon.size(); ++i)
            out << (i % 24 == 0 ? "\n    " : " ")
                << static_cast<unsigned>(static_cast<unsigned char>(icon[i])) << ",";
        out << "\n};\n}  // namespace config\n\n}  // namespace dupliscope\n";

        const fs::path target = argv[3];
        const std::string text = out.str();
        const fs::path temp = target.string() + ".tmp";
        {
            std::ofstream file(temp, std::ios::binary);
            file << text;
            if (!file) throw std::runtime_error("cannot write " + temp.string());
        }
        fs::rename(temp, target);
    } catch (const std::exception& e) {
        std::cerr << "embed_page: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
