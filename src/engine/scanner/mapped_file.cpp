/*
 * Maps a whole regular file in the constructor and unmaps it in the destructor; a failed step
 * leaves the object empty with ok_ false.
 */
#include "engine/scanner/mapped_file.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dupliscope {

MappedFile::MappedFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // mmap rejects a zero length, so an empty file is accepted without a mapping.
        if (st.st_size == 0) {
            ok_ = true;
        } else {
            // MAP_PRIVATE is what permits PROT_WRITE on a read-only descriptor.
            void* map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
            if (map != MAP_FAILED) {
                data_ = static_cast<uint8_t*>(map);
                size_ = static_cast<size_t>(st.st_size);
                ok_ = true;
            }
        }
    }
    ::close(fd);  // the mapping stays valid without the descriptor
}

MappedFile::~MappedFile() {
    if (data_ != nullptr) ::munmap(data_, size_);
}

}  // namespace dupliscope
