#pragma once
// A private copy-on-write mapping of a file: readers touch only the pages they look at, seeking
// costs nothing, and changes stay in this process (the file is opened read-only).
#include <cstdint>
#include <span>
#include <string>

namespace dupliscope {

class MappedFile {
public:
    explicit MappedFile(const std::string& path);
    ~MappedFile();
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    // False when the file could not be opened or mapped; an empty file maps to no bytes.
    bool ok() const { return ok_; }
    std::span<uint8_t> bytes() const { return {data_, size_}; }

private:
    uint8_t* data_ = nullptr;
    size_t size_ = 0;
    bool ok_ = false;
};

}  // namespace dupliscope
