#pragma once
// Exact duplicates are confirmed, not assumed. A freshly hashed file whose quick hash (size and
// first KiB) is held by no other file takes it as its key at once. Files whose quick hashes
// collide, fresh or stored, are compared by whole content before any of their keys is stored, so
// two files share a key only once their contents were found equal: when every readable member of
// such a set has the same content the set keeps the quick hash as its key; otherwise each
// member's key becomes the quick hash + "-" + the MD5 of its whole content. A member that cannot
// be read gets a key of its own.
#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace dupliscope {

struct KeyedFile {
    std::string path;
    std::string file_hash;
    bool operator==(const KeyedFile&) const = default;
};

// What makes two names one file with one content: device, inode, size and change times.
std::string file_identity(const struct stat& info);

// The quick hash a key was made from: the key itself, or its first two '-'-separated parts
// when it carries more (a content digest, or the mark of an unreadable file).
std::string quick_hash_part(const std::string& key);

// The key of a file that could not be read for the comparison: its quick hash with a mark that
// no other file's key carries.
std::string unread_key(const std::string& quick, const std::string& path);

// What a comparison decided: the keys of the fresh files compared, and the stored files whose
// keys change with them.
struct KeyAssignment {
    std::vector<KeyedFile> keys;
    std::vector<KeyedFile> stored_changes;
    // A cancel stopped the reading: nothing was decided, and none of the files may be stored
    // with the quick hash they were given.
    bool cut_short = false;
};

// The exact-duplicate keys of one library during one hashing run.
class ExactKeyIndex {
  public:
    // `stored`: every non-empty key in the library when the run starts.
    explicit ExactKeyIndex(const std::vector<KeyedFile>& stored);

    // For each fresh file (key = its quick hash), whether another file, stored or fresh, holds
    // the same quick hash, so that it must be compared before its key is stored.
    std::vector<bool> colliding(const std::vector<KeyedFile>& fresh) const;

    // Reads the colliding fresh files and the stored members of their sets (in parallel; each file
    // at most once per run) and decides every key. Stores no key until `record` is called.
    // `identities` (optional): each fresh file's file_identity when its quick hash was read; a
    // fresh file that is another name of a file already read in this run is not read again.
    KeyAssignment confirm(const std::vector<KeyedFile>& fresh,
                          const std::vector<std::string>& identities = {});

    // Takes keys that were written to the library into the index.
    void record(const std::vector<KeyedFile>& written);

  private:
    using FileId = uint32_t;
    static constexpr uint32_t kNone = UINT32_MAX;

    // Every path the run met, once: a library holds the same few paths in several roles.
    struct File {
        std::string path;
        std::string key;       // the stored key; meaningful while `set` is not kNone
        uint32_t set = kNone;  // the set of its stored key's quick hash
        enum class Content : uint8_t { unknown, digest, unreadable } content = Content::unknown;
        std::array<char, 32> digest{};  // read during this run, when content is `digest`
        bool fresh = false;             // marks the fresh files during one confirm
    };
    // The stored files of one quick hash, and what their last comparison found, so that a set met
    // again in a later batch costs only its new files: the summary holds while the set keeps the
    // `summary_members` it had then.
    struct Set {
        std::string quick;
        std::vector<FileId> members;
        bool summarized = false;
        size_t summary_members = 0;
        bool all_equal = true;                      // every readable member had one content
        std::optional<std::array<char, 32>> first;  // the digest of the first readable member
    };

    FileId find(std::string_view path) const;
    FileId intern(const std::string& path);
    uint32_t set_of(std::string_view quick);  // created when missing
    std::string key_of(const Set& set, const File& file) const;

    std::deque<File> files_;  // a deque, so that the paths viewed by id_of_ never move
    std::unordered_map<std::string_view, FileId> id_of_;
    std::vector<Set> sets_;
    std::unordered_map<std::string, uint32_t> set_of_quick_;
    // Whole-content digests by file identity (device, inode, size, times): the other names of a
    // file (hard links) are opened but not read again.
    std::unordered_map<std::string, std::array<char, 32>> digest_of_identity_;
};

}  // namespace dupliscope
