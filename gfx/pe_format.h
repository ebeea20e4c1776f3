// The sizes and offsets of the published PE/COFF format that the reader (gfx/pe.cpp) and
// the writer (gfx/pe_writer.cpp) share, so that what one writes the other reads by the
// same numbers.
#pragma once

#include <cstdint>

namespace pe_format {

constexpr std::uint64_t dos_header_size = 64;
constexpr std::uint64_t dos_lfanew_offset = 0x3C; // where the DOS header gives the PE header's offset
constexpr std::uint64_t coff_header_size = 20;    // after the 4-byte signature
constexpr std::uint64_t section_header_size = 40;
constexpr std::uint16_t magic_pe32 = 0x10B;
constexpr std::uint16_t magic_pe32_plus = 0x20B;
constexpr std::uint64_t data_directory_count = 16;
constexpr std::uint64_t resource_directory_index = 2;
constexpr std::uint64_t relocation_directory_index = 5;
constexpr std::uint64_t resource_directory_size = 16;
constexpr std::uint64_t resource_entry_size = 8;
constexpr std::uint64_t resource_data_entry_size = 16;
// Set in a directory entry's target: a subdirectory; in its name: a named entry.
constexpr std::uint32_t high_bit = 0x80000000u;

} // namespace pe_format
