#include "engine/file_ops/file_ops_targets.hpp"

#include <stdlib.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <unordered_set>
#include <vector>

#include "platform/os_file.hpp"

namespace dupliscope {

namespace {

// The path with every link and "." or ".." resolved; nothing when it cannot be resolved.
std::optional<std::string> resolved(const std::string& path) {
    std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), &::free);
    if (!real) return std::nullopt;
    return std::string(real.get());
}

// A member reached through a link to the photo's own entry is no copy at all: removing the photo
// would take it along. A hard link is a copy in this sense: its name survives the removal.
bool is_other_entry(const std::optional<std::string>& photo_real, const std::string& member) {
    const auto member_real = resolved(member);
    return member_real && member_real != photo_real;
}

bool same_bytes(const RegularFile& a, const RegularFile& b) {
    if (a.size() != b.size()) return false;
    constexpr size_t kBlock = 1 << 18;
    std::vector<uint8_t> left(kBlock), right(kBlock);
    for (uint64_t offset = 0;;) {
        const auto got_a = pread_fully(a.fd.get(), left, offset);
        const auto got_b = pread_fully(b.fd.get(), right, offset);
        if (!got_a || !got_b || *got_a != *got_b) return false;
        if (std::memcmp(left.data(), right.data(), *got_a) != 0) return false;
        if (*got_a < kBlock) return true;
        offset += *got_a;
    }
}

}  // namespace

CallTargets make_call_targets(std::unordered_map<std::string, GroupPartners>&& partners,
                              const std::vector<std::string>& call_paths) {
    const std::unordered_set<std::string> in_call(call_paths.begin(), call_paths.end());
    auto outside = [&](std::vector<std::string>& members) {
        std::erase_if(members, [&](const std::string& m) { return in_call.contains(m); });
    };
    CallTargets targets;
    for (auto& [path, p] : partners) {
        SpareGuard guard;
        outside(p.exact);
        guard.exact = std::move(p.exact);
        for (auto& group : p.similar) {
            outside(group);
            if (!group.empty()) guard.similar.push_back(std::move(group));
        }
        targets.emplace(path, std::move(guard));
    }
    return targets;
}

std::string last_copy_refusal(const std::string& path, const SpareGuard& guard) {
    if (guard.exact.empty() && guard.similar.empty()) return {};
    const auto photo_real = resolved(path);

    if (!guard.exact.empty()) {
        auto photo = open_regular_file(path);
        if (!photo) return photo.error();
        bool kept_elsewhere = false;
        for (const auto& member : guard.exact) {
            if (!is_other_entry(photo_real, member)) continue;
            auto copy = open_regular_file(member);
            if (copy && same_bytes(*photo, *copy)) {
                kept_elsewhere = true;
                break;
            }
        }
        if (!kept_elsewhere) return kLastExactCopyText;
    }
    for (const auto& group : guard.similar) {
        bool kept_elsewhere = false;
        for (const auto& member : group) {
            struct stat st {};
            if (::stat(member.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
                is_other_entry(photo_real, member)) {
                kept_elsewhere = true;
                break;
            }
        }
        if (!kept_elsewhere) return kLastSimilarCopyText;
    }
    return {};
}

TargetCheck check_target(const std::string& path, const CallTargets& targets) {
    if (path.empty() || path.front() != '/') return {TargetState::refused, kNotAbsoluteText};
    const auto held = targets.find(path);
    if (held == targets.end()) return {TargetState::refused, kNotInLibraryText};
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) return {TargetState::gone, {}};
        return {TargetState::refused, os_error_text(error)};
    }
    if (!S_ISREG(st.st_mode)) return {TargetState::refused, kNotRegularFileText};
    if (auto refusal = last_copy_refusal(path, held->second); !refusal.empty())
        return {TargetState::refused, std::move(refusal)};
    return {TargetState::ready, {}};
}

}  // namespace dupliscope
