#pragma once
// Exact duplicates are confirmed, not assumed. A freshly hashed file whose quick hash (size and
// first KiB) is held by no other file takes it as its key at once. Files whose quick hashes
// collide, fresh or stored, are compared by whole content before any of their keys is stored, so
// two files share a key only once their contents were found equal: when every readable member of
// such a set has the same content the set keeps the quick hash as its key; otherwise each
// member's key becomes the quick hash + "-" + the MD5 of its whole content. A member that cannot
// be read gets a key of its own.
#include <atomic>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace dupliscope {

struct KeyedFile {
    std::string path;
    std::string file_hash;
    bool operator==(const KeyedFile&) const = default;
};

// The quick hash a key was made from: the key itself, or its first two '-'-separated parts
// when it carries more (a content digest, or the mark of an unreadable file).
std::string quick_hash_part(const std::string& key);

// The key of a file that could not be read for the comparison: its quick hash with a mark that
// no other file's key carries. The next hashing run lists such a file again, so that once it can
// be read it joins its copies.
std::string unread_key(const std::string& quick, const std::string& path);

// What a comparison decided: the keys of the fresh files compared, and the stored files whose
// keys change with them (fresh ones that were stored before included), which must be written
// together so that one content never stands under two keys.
struct KeyAssignment {
    std::vector<KeyedFile> keys;
    std::vector<KeyedFile> stored_changes;
    // A cancel stopped the reading: nothing was decided, and none of the files may be stored
    // with the quick hash they were given.
    bool cut_short = false;
    // The whole-content digests this comparison read, as (path, digest).
    std::vector<KeyedFile> contents_read;
};

// The digests of files' whole contents, in the order of the paths asked for; nothing for a file
// that could not be read.
using ContentDigests = std::vector<std::optional<std::string>>;
// Reads whole contents; answers nothing at all when a cancel stopped the reading.
using ContentReader = std::function<std::optional<ContentDigests>(const std::vector<std::string>& paths)>;

// Reads the files in parallel, one file per task, until `stop` or the process-wide cancel is set.
std::optional<ContentDigests> read_whole_contents(const std::vector<std::string>& paths,
                                                  const std::atomic<bool>& stop);

// The exact-duplicate keys of one library during one hashing run.
class ExactKeyIndex {
  public:
    // `stored`: every non-empty key in the library when the run starts.
    explicit ExactKeyIndex(const std::vector<KeyedFile>& stored);

    // For each fresh file (key = its quick hash), whether another file, stored or fresh, holds
    // the same quick hash, so that it must be compared before its key is stored.
    std::vector<bool> colliding(const std::vector<KeyedFile>& fresh) const;

    // Reads the colliding fresh files and the stored members of their sets (in parallel; each file
    // at most once per run, through `read`, by default read_whole_contents) and decides every
    // key. Changes nothing until `record` is called.
    KeyAssignment confirm(const std::vector<KeyedFile>& fresh, const ContentReader& read = {});

    // Takes keys that were written to the library into the index.
    void record(const std::vector<KeyedFile>& written);

    // The digest of the file's whole content as a comparison of this run read it; nothing when it
    // was not read or could not be.
    std::optional<std::string> content_digest(const std::string& path) const;

  private:
    // The files of one quick hash in the library, and what this run found when it last compared
    // them, so that a set met again in a later batch costs only its new files.
    struct Set {
        std::unordered_map<std::string, std::string> members;  // path -> stored key
        // Valid while the set has exactly `compared_members` members, all compared in this run:
        // whether every readable member had one content, and that content's digest.
        size_t compared_members = 0;
        bool all_equal = true;
        std::optional<std::string> first;
    };
    std::string key_for(const std::string& quick, const Set& set, const std::string& path) const;

    std::unordered_map<std::string, Set> by_quick_;
    std::unordered_map<std::string, std::string> quick_of_path_;
    // Whole-content digests read during this run; nothing for a file that could not be read.
    std::unordered_map<std::string, std::optional<std::string>> digests_;
};

}  // namespace dupliscope
