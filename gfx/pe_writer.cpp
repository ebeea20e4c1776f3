#include "gfx/pe_writer.h"

#include <algorithm>
#include <new>
#include <string>

#include "gfx/pe.h"
#include "gfx/pe_format.h"
#include "util/byte_writer.h"

namespace {

using namespace pe_format;

// Where the writer puts things; the reader takes any layout that is valid.
constexpr uint64_t pe_offset = 0x80; // after the DOS header and its stub
constexpr uint64_t section_count = 2; // .rsrc, .reloc
constexpr uint64_t file_alignment = 0x200;
constexpr uint64_t section_alignment = 0x1000;
constexpr uint64_t data_alignment = 8;
// One block of base relocations holding only padding entries: present, so that no loader
// takes the image for one that must stay at its base, and with nothing to fix up.
constexpr uint64_t relocation_block_size = 12;

// The stub a DOS system runs in place of a Windows image: prints why, then exits.
constexpr uint8_t dos_stub[] = {0x0E, 0x1F, 0xBA, 0x0E, 0x00, 0xB4, 0x09, 0xCD, 0x21, 0xB8, 0x01, 0x4C, 0xCD, 0x21};
constexpr char dos_stub_text[] = "This program cannot be run in DOS mode.\r\r\n$";

struct failure {
    const char* why;
};

uint64_t align_up(uint64_t value, uint64_t alignment)
{
    return (value + alignment - 1) / alignment * alignment;
}

// Named entries first, by their text in upper case as the loader searches them, then ids.
bool before(const pe_write_name& a, const pe_write_name& b)
{
    if (a.named != b.named)
        return a.named;
    if (!a.named)
        return a.id < b.id;
    auto upper = [](char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; };
    return std::lexicographical_compare(a.text.begin(), a.text.end(), b.text.begin(), b.text.end(),
                                        [&](char16_t x, char16_t y) { return upper(x) < upper(y); });
}

bool same(const pe_write_name& a, const pe_write_name& b)
{
    return !before(a, b) && !before(b, a);
}

// One directory of the tree: its entries, each the name of a level and what it leads to
// (the range of resources below it).
struct tree_entry {
    const pe_write_name* name;
    size_t first, last;      // resources [first, last) in the sorted list
    uint64_t name_offset = 0;  // of a named entry's text
    uint64_t target = 0;       // the directory or data entry it points at
};
struct tree_directory {
    uint64_t offset = 0;
    std::vector<tree_entry> entries;
};

// The resources in the tree's order (type, name, language) and where everything lies.
struct tree_plan {
    std::vector<pe_write_resource> resources;
    std::vector<tree_directory> directories;  // the root, the types' name directories, the languages'
    uint64_t data_entries = 0;                // offset of the first data entry
    uint64_t size = 0;                        // with the data
};

void check_name(const pe_write_name& n)
{
    if (n.named ? n.text.empty() || n.text.size() > 0xFFFF : n.id == 0 || n.id >= 0x80000000u)
        throw failure{n.named ? "a resource name of no text or too long" : "resource id 0 cannot be loaded by id"};
}

// Splits resources [first, last) where key changes: one entry per distinct key.
template <typename Key>
std::vector<tree_entry> split(const std::vector<pe_write_resource>& r, size_t first, size_t last, Key key)
{
    std::vector<tree_entry> entries;
    for (size_t i = first; i < last; ++i)
        if (entries.empty() || !same(*key(r[i]), *entries.back().name))
            entries.push_back({key(r[i]), i, i + 1});
        else
            entries.back().last = i + 1;
    return entries;
}

tree_plan plan_tree(std::span<const pe_write_resource> given)
{
    tree_plan plan;
    plan.resources.assign(given.begin(), given.end());
    std::vector<pe_write_resource>& r = plan.resources;
    std::stable_sort(r.begin(), r.end(), [](const pe_write_resource& a, const pe_write_resource& b) {
        if (!same(a.type, b.type))
            return before(a.type, b.type);
        if (!same(a.name, b.name))
            return before(a.name, b.name);
        return a.language < b.language;
    });
    for (size_t i = 0; i < r.size(); ++i) {
        check_name(r[i].type);
        check_name(r[i].name);
        if (r[i].data.empty())
            throw failure{"empty resource"};
        if (i > 0 && same(r[i - 1].type, r[i].type) && same(r[i - 1].name, r[i].name) && r[i - 1].language == r[i].language)
            throw failure{"the same resource and language twice"};
    }
    // The root, then each type's directory of names, then each name's of languages.
    plan.directories.push_back({0, split(r, 0, r.size(), [](const pe_write_resource& x) { return &x.type; })});
    for (const tree_entry& t : std::vector<tree_entry>(plan.directories[0].entries))
        plan.directories.push_back({0, split(r, t.first, t.last, [](const pe_write_resource& x) { return &x.name; })});
    const size_t name_directories = plan.directories.size();
    for (size_t d = 1; d < name_directories; ++d)
        for (const tree_entry& n : std::vector<tree_entry>(plan.directories[d].entries)) {
            tree_directory languages;
            for (size_t i = n.first; i < n.last; ++i)
                languages.entries.push_back({nullptr, i, i + 1});
            plan.directories.push_back(std::move(languages));
        }
    uint64_t end = 0;
    for (tree_directory& d : plan.directories) {
        d.offset = end;
        end += resource_directory_size + d.entries.size() * resource_entry_size;
    }
    // Each directory's entries point at the next ones in order: the root's at the name
    // directories, theirs at the language directories.
    size_t next = 1;
    for (size_t d = 0; d < name_directories; ++d)
        for (tree_entry& e : plan.directories[d].entries)
            e.target = plan.directories[next++].offset | high_bit;
    for (tree_directory& d : plan.directories)
        for (tree_entry& e : d.entries)
            if (e.name && e.name->named) {
                e.name_offset = end;
                end += 2 + 2 * uint64_t{e.name->text.size()};
            }
    plan.data_entries = end = align_up(end, 4);
    for (size_t d = name_directories; d < plan.directories.size(); ++d)
        for (tree_entry& e : plan.directories[d].entries)
            e.target = plan.data_entries + e.first * resource_data_entry_size;
    end += r.size() * resource_data_entry_size;
    for (const pe_write_resource& x : r) {
        end = align_up(end, data_alignment);
        if (x.data.size() > pe_max_write_size || end + x.data.size() > pe_max_write_size)
            throw failure{"the resources are too large for one library"};
        end += x.data.size();
    }
    plan.size = end;
    return plan;
}

// The tree at section offset `at` whose section starts at rva.
void put_tree(util::byte_writer& out, uint64_t at, uint64_t rva, const tree_plan& plan)
{
    const size_t name_directories = 1 + plan.directories[0].entries.size();
    for (size_t d = 0; d < plan.directories.size(); ++d) {
        const tree_directory& dir = plan.directories[d];
        const auto named = std::count_if(dir.entries.begin(), dir.entries.end(),
                                         [](const tree_entry& e) { return e.name && e.name->named; });
        // Characteristics, time stamp and version stay zero.
        out.u16(at + dir.offset + 12, static_cast<uint16_t>(named), "resource directory");
        out.u16(at + dir.offset + 14, static_cast<uint16_t>(dir.entries.size() - static_cast<size_t>(named)),
                "resource directory");
        for (size_t i = 0; i < dir.entries.size(); ++i) {
            const tree_entry& e = dir.entries[i];
            const uint64_t entry = at + dir.offset + resource_directory_size + i * resource_entry_size;
            uint32_t name = d < name_directories ? e.name->id : plan.resources[e.first].language;
            if (e.name && e.name->named) {
                name = static_cast<uint32_t>(e.name_offset) | high_bit;
                out.u16(at + e.name_offset, static_cast<uint16_t>(e.name->text.size()), "resource name");
                for (size_t c = 0; c < e.name->text.size(); ++c)
                    out.u16(at + e.name_offset + 2 + 2 * c, static_cast<uint16_t>(e.name->text[c]), "resource name");
            }
            out.u32(entry, name, "resource entry");
            out.u32(entry + 4, static_cast<uint32_t>(e.target), "resource entry");
        }
    }
    uint64_t data = plan.data_entries + plan.resources.size() * resource_data_entry_size;
    for (size_t i = 0; i < plan.resources.size(); ++i) {
        const pe_write_resource& x = plan.resources[i];
        const uint64_t entry = at + plan.data_entries + i * resource_data_entry_size;
        data = align_up(data, data_alignment);
        out.u32(entry, static_cast<uint32_t>(rva + data), "resource data entry");
        out.u32(entry + 4, static_cast<uint32_t>(x.data.size()), "resource data entry");
        out.copy(at + data, x.data, "resource data");
        data += x.data.size();
    }
}

void put_dos_header(util::byte_writer& out)
{
    out.u16(0, 0x5A4D, "DOS header");     // "MZ"
    out.u16(2, 0x90, "DOS header");       // bytes in the last page
    out.u16(4, 3, "DOS header");          // pages
    out.u16(8, 4, "DOS header");          // header paragraphs
    out.u16(12, 0xFFFF, "DOS header");    // most memory
    out.u16(16, 0xB8, "DOS header");      // stack pointer
    out.u16(24, 0x40, "DOS header");      // relocation table
    out.u32(dos_lfanew_offset, static_cast<uint32_t>(pe_offset), "DOS header");
    out.copy(dos_header_size, dos_stub, "DOS stub");
    out.copy(dos_header_size + sizeof dos_stub,
             {reinterpret_cast<const uint8_t*>(dos_stub_text), sizeof dos_stub_text - 1}, "DOS stub");
}

struct section {
    const char* name;
    uint64_t rva, virtual_size, file_offset, raw_size;
    uint32_t characteristics;
};

void put_section_header(util::byte_writer& out, uint64_t at, const section& s)
{
    for (size_t i = 0; s.name[i]; ++i)
        out.u8(at + i, static_cast<uint8_t>(s.name[i]), "section header");
    out.u32(at + 8, static_cast<uint32_t>(s.virtual_size), "section header");
    out.u32(at + 12, static_cast<uint32_t>(s.rva), "section header");
    out.u32(at + 16, static_cast<uint32_t>(s.raw_size), "section header");
    out.u32(at + 20, static_cast<uint32_t>(s.file_offset), "section header");
    out.u32(at + 36, s.characteristics, "section header");
}

struct image_layout {
    pe_kind kind;
    uint64_t optional_size, headers_size, image_size;
    section rsrc, reloc;
};

// The COFF header and the optional header with its data directories.
void put_headers(util::byte_writer& out, const image_layout& l)
{
    const bool plus = l.kind == pe_kind::pe32_plus;
    const uint64_t coff = pe_offset + 4, opt = coff + coff_header_size;
    out.u32(pe_offset, 0x00004550, "PE signature");
    out.u16(coff, plus ? 0x8664 : 0x014C, "COFF header");  // x86-64 or i386
    out.u16(coff + 2, static_cast<uint16_t>(section_count), "COFF header");
    out.u16(coff + 16, static_cast<uint16_t>(l.optional_size), "COFF header");
    // An executable image that is a DLL; 32-bit words, or able to take any address.
    out.u16(coff + 18, static_cast<uint16_t>(0x2002 | (plus ? 0x0020 : 0x0100)), "COFF header");
    out.u16(opt, plus ? magic_pe32_plus : magic_pe32, "optional header");
    out.u32(opt + 8, static_cast<uint32_t>(l.rsrc.raw_size + l.reloc.raw_size), "optional header");
    if (plus)
        out.u64(opt + 24, 0x180000000, "optional header");
    else
        out.u32(opt + 28, 0x10000000, "optional header");
    out.u32(opt + 32, static_cast<uint32_t>(section_alignment), "optional header");
    out.u32(opt + 36, static_cast<uint32_t>(file_alignment), "optional header");
    out.u16(opt + 40, 4, "optional header");             // the oldest system version asked for
    out.u16(opt + 48, plus ? 5 : 4, "optional header");  // subsystem version: 4.0, or 5.2 for x86-64
    out.u16(opt + 50, plus ? 2 : 0, "optional header");
    out.u32(opt + 56, static_cast<uint32_t>(l.image_size), "optional header");
    out.u32(opt + 60, static_cast<uint32_t>(l.headers_size), "optional header");
    out.u16(opt + 68, 2, "optional header");  // the Windows GUI subsystem
    // Any base, no execution of data, no exception handlers; with PE32+ any 64-bit base.
    out.u16(opt + 70, static_cast<uint16_t>(0x0540 | (plus ? 0x0020 : 0)), "optional header");
    const uint64_t sizes = opt + 72, field = plus ? 8 : 4;
    const uint64_t reserves[] = {0x100000, 0x1000, 0x100000, 0x1000};  // stack and heap
    for (uint64_t i = 0; i < 4; ++i)
        plus ? out.u64(sizes + i * field, reserves[i], "optional header")
             : out.u32(sizes + i * field, static_cast<uint32_t>(reserves[i]), "optional header");
    const uint64_t count = sizes + 4 * field + 4, directories = count + 4;
    out.u32(count, static_cast<uint32_t>(data_directory_count), "optional header");
    out.u32(directories + resource_directory_index * 8, static_cast<uint32_t>(l.rsrc.rva), "data directory");
    out.u32(directories + resource_directory_index * 8 + 4, static_cast<uint32_t>(l.rsrc.virtual_size),
            "data directory");
    out.u32(directories + relocation_directory_index * 8, static_cast<uint32_t>(l.reloc.rva), "data directory");
    out.u32(directories + relocation_directory_index * 8 + 4, static_cast<uint32_t>(l.reloc.virtual_size),
            "data directory");
    const uint64_t table = opt + l.optional_size;
    put_section_header(out, table, l.rsrc);
    put_section_header(out, table + section_header_size, l.reloc);
}

// The image checksum as the system's tools compute it: 16-bit words summed with their
// carries folded back, the checksum field itself read as zero, plus the file's length.
void put_checksum(util::byte_writer& out)
{
    const uint64_t field = pe_offset + 4 + coff_header_size + 64;
    std::span<const uint8_t> bytes = out.bytes();
    uint64_t sum = 0;
    for (uint64_t i = 0; i + 1 < bytes.size(); i += 2) {
        sum += bytes[i] | bytes[i + 1] << 8;
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    if (bytes.size() % 2)
        sum += bytes.back();
    sum = (sum & 0xFFFF) + (sum >> 16);
    sum = (sum & 0xFFFF) + (sum >> 16);
    out.u32(field, static_cast<uint32_t>(sum + bytes.size()), "optional header");
}

image_layout plan_image(pe_kind kind, uint64_t tree_size)
{
    image_layout l{};
    l.kind = kind;
    l.optional_size = kind == pe_kind::pe32_plus ? 240 : 224;
    const uint64_t headers_end = pe_offset + 4 + coff_header_size + l.optional_size + section_count * section_header_size;
    l.headers_size = align_up(headers_end, file_alignment);
    l.rsrc = {".rsrc", section_alignment, tree_size, l.headers_size, align_up(tree_size, file_alignment), 0x40000040};
    const uint64_t reloc_rva = align_up(l.rsrc.rva + tree_size, section_alignment);
    l.reloc = {".reloc", reloc_rva, relocation_block_size, l.rsrc.file_offset + l.rsrc.raw_size,
               align_up(relocation_block_size, file_alignment), 0x42000040};
    l.image_size = align_up(reloc_rva + relocation_block_size, section_alignment);
    if (l.image_size > pe_max_write_size || l.reloc.file_offset + l.reloc.raw_size > pe_max_write_size)
        throw failure{"the bitmaps are too large for one library"};
    return l;
}

} // namespace

util::result<std::vector<uint8_t>> pe_write_resources(std::span<const pe_write_resource> resources, pe_kind kind)
{
    const char* what = "Can't write the graphics library";
    try {
        const tree_plan tree = plan_tree(resources);
        const image_layout l = plan_image(kind, tree.size);
        util::byte_writer out(l.reloc.file_offset + l.reloc.raw_size);
        put_dos_header(out);
        put_headers(out, l);
        put_tree(out, l.rsrc.file_offset, l.rsrc.rva, tree);
        // The block covers the first page of .rsrc; its two entries are padding.
        out.u32(l.reloc.file_offset, static_cast<uint32_t>(l.rsrc.rva), "relocation block");
        out.u32(l.reloc.file_offset + 4, static_cast<uint32_t>(relocation_block_size), "relocation block");
        put_checksum(out);
        return std::move(out).take();
    } catch (const failure& f) {
        return util::error{what, f.why};
    } catch (const util::bounds_error& e) {
        return util::error{what, e.what};
    } catch (const std::bad_alloc&) {
        return util::out_of_memory(what);
    }
}

util::result<std::vector<uint8_t>> pe_write(std::span<const pe_bitmap> bitmaps, pe_kind kind)
{
    std::vector<pe_write_resource> resources;
    for (const pe_bitmap& b : bitmaps) {
        if (b.id == 0)
            return util::error{"Can't write the graphics library", "bitmap id 0 cannot be loaded by id"};
        resources.push_back({{false, pe_rt_bitmap, {}}, {false, b.id, {}}, b.language, b.dib});
    }
    return pe_write_resources(resources, kind);
}
