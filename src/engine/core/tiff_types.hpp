#pragma once
// What our readers of TIFF directories share: the byte size of one value of each field type, and
// the tags that lead from one directory to others.
#include <cstddef>
#include <cstdint>

namespace dupliscope {

inline constexpr uint16_t kTiffSubIfdsTag = 0x014A;
inline constexpr uint16_t kTiffExifIfdTag = 0x8769;

// 0 for a type TIFF does not define.
inline size_t tiff_type_size(uint16_t type) {
    switch (type) {
        case 1:   // BYTE
        case 2:   // ASCII
        case 6:   // SBYTE
        case 7:   // UNDEFINED
            return 1;
        case 3:   // SHORT
        case 8:   // SSHORT
            return 2;
        case 4:   // LONG
        case 9:   // SLONG
        case 11:  // FLOAT
        case 13:  // IFD
            return 4;
        case 5:   // RATIONAL
        case 10:  // SRATIONAL
        case 12:  // DOUBLE
            return 8;
        default:
            return 0;
    }
}

}  // namespace dupliscope
