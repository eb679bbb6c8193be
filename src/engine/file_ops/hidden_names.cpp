#include "engine/file_ops/hidden_names.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <string>

#include "platform/rename_no_replace.hpp"

namespace dupliscope {

namespace fs = std::filesystem;

int rename_without_replacing(const fs::path& from, const fs::path& to) {
    return rename_no_replace(from, to);
}

std::expected<fs::path, int> place_under_hidden_name(const fs::path& folder, std::string_view prefix,
                                                     const std::function<int(const fs::path&)>& place) {
    thread_local std::mt19937_64 random{std::random_device{}()};
    constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name(prefix);
        for (int i = 0; i < 12; ++i) name += kDigits[random() % (sizeof kDigits - 1)];
        fs::path candidate = folder / name;
        const int error = place(candidate);
        if (error == 0) return candidate;
        if (error != EEXIST) return std::unexpected(error);
    }
    return std::unexpected(EEXIST);
}

std::expected<fs::path, int> rename_aside(const fs::path& path) {
    return place_under_hidden_name(path.parent_path(), kSetAsidePrefix, [&](const fs::path& candidate) {
        return rename_without_replacing(path, candidate);
    });
}

}  // namespace dupliscope
