#pragma once
// Exact duplicates are confirmed, not assumed: two files whose quick hashes (size and first KiB)
// agree are compared by their whole content. When every member of such a set has the same
// content, the set keeps the quick hash as its key; otherwise each member's key becomes the quick
// hash + "-" + the MD5 of its whole content, so only truly equal files share a key.
#include <string>
#include <utility>
#include <vector>

namespace dupliscope {

struct KeyedFile {
    std::string path;
    std::string file_hash;
};

// The quick hash a key was made from: the key itself, or its first two '-'-separated parts
// when it already carries a content digest.
std::string quick_hash_part(const std::string& key);

// The (path, new key) changes that make the keys of `files` confirmed. Only sets of two or more
// files with the same quick hash are read, in parallel; a file that cannot be read (or whose turn
// comes after a cancel) keeps its key and is left out of its set's comparison.
std::vector<std::pair<std::string, std::string>> confirm_exact_duplicates(const std::vector<KeyedFile>& files);

}  // namespace dupliscope
