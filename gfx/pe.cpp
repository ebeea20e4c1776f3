#include "gfx/pe.h"

#include <algorithm>
#include <new>
#include <utility>

#include "gfx/pe_format.h"
#include "util/byte_reader.h"
#include "util/file_bytes.h"

namespace {

using namespace pe_format;

// Type, name, language: the depth of every resource tree the loader accepts.
constexpr int resource_levels = 3;

struct failure {
    const char* why;
};

[[noreturn]] void refuse(const char* why)
{
    throw failure{why};
}

// The part of a section that the file holds: its RVAs map onto these bytes.
struct section_view {
    uint64_t rva;
    uint64_t length;
    uint64_t file_offset;
};

// RVA to file offset through the section table. An RVA belongs to the first section in
// table order that holds it, as a loader reads the table; the table is sorted into
// disjoint pieces once, so each lookup is a binary search and not a walk through up to
// 65,535 sections per resource.
class image_map {
public:
    explicit image_map(std::vector<section_view> sections) : sections_(std::move(sections))
    {
        // Each section claims what no earlier section holds; covered_ is the union claimed so
        // far, kept merged, so each insertion only steps over the intervals it absorbs.
        std::map<uint64_t, uint64_t> covered;
        for (size_t i = 0; i < sections_.size(); ++i) {
            const uint64_t begin = sections_[i].rva;
            const uint64_t end = begin + sections_[i].length;
            auto it = covered.upper_bound(begin);
            if (it != covered.begin() && std::prev(it)->second >= begin)
                --it;
            uint64_t cursor = begin;
            uint64_t merged_begin = begin, merged_end = end;
            while (it != covered.end() && it->first <= end) {
                if (cursor < it->first)
                    pieces_.emplace(cursor, piece{it->first, i});
                cursor = std::max(cursor, it->second);
                merged_begin = std::min(merged_begin, it->first);
                merged_end = std::max(merged_end, it->second);
                it = covered.erase(it);
            }
            if (cursor < end)
                pieces_.emplace(cursor, piece{end, i});
            covered.emplace(merged_begin, merged_end);
        }
    }

    // File offset of [rva, rva + length), which must lie within the file bytes of one section.
    bool file_offset(uint64_t rva, uint64_t length, uint64_t& offset, uint64_t* room = nullptr) const
    {
        auto it = pieces_.upper_bound(rva);
        if (it == pieces_.begin())
            return false;
        --it;
        if (rva >= it->second.end)
            return false;
        const section_view& s = sections_[it->second.section];
        uint64_t inside = rva - s.rva;
        if (length > s.length - inside)
            return false;
        offset = s.file_offset + inside;
        if (room)
            *room = s.length - inside;
        return true;
    }

private:
    struct piece {
        uint64_t end;
        size_t section;
    };
    std::vector<section_view> sections_;
    std::map<uint64_t, piece> pieces_;  // by first RVA; disjoint
};

class resource_walker {
public:
    resource_walker(const util::byte_reader& tree, uint64_t tree_offset, const image_map& map,
                    const util::byte_reader& file)
        : tree_(tree), tree_offset_(tree_offset), map_(map), file_(file),
          // A tree that shares no directory holds each entry in its own 8 bytes, so
          // more visits than that come from shared subtrees multiplying the work.
          visit_budget_(tree.size() / resource_entry_size)
    {
    }

    void walk(std::vector<pe_resource_info>& out)
    {
        std::vector<uint64_t> ancestors;
        pe_resource_name path[resource_levels];
        walk_directory(0, 0, ancestors, path, out);
    }

private:
    void walk_directory(uint64_t offset, int level, std::vector<uint64_t>& ancestors, pe_resource_name* path,
                        std::vector<pe_resource_info>& out)
    {
        if (!tree_.holds(offset, resource_directory_size))
            refuse("resource directory outside its section");
        uint64_t count = uint64_t{tree_.u16(offset + 12, "resource directory")} + tree_.u16(offset + 14, "resource directory");
        uint64_t entries = offset + resource_directory_size;
        if (!tree_.holds(entries, count * resource_entry_size))
            refuse("resource directory has more entries than bytes");
        ancestors.push_back(offset);
        for (uint64_t i = 0; i < count; ++i) {
            if (visit_budget_-- == 0)
                refuse("resource directories shared too often");
            uint64_t entry = entries + i * resource_entry_size;
            uint32_t name = tree_.u32(entry, "resource entry");
            uint32_t target = tree_.u32(entry + 4, "resource entry");
            path[level] = read_name(name);
            if (target & high_bit) {
                uint64_t sub = target & ~high_bit;
                if (level + 1 >= resource_levels)
                    refuse("resource tree deeper than three levels");
                if (std::find(ancestors.begin(), ancestors.end(), sub) != ancestors.end())
                    refuse("resource directory refers back to itself or an ancestor");
                walk_directory(sub, level + 1, ancestors, path, out);
            } else {
                if (level + 1 != resource_levels)
                    refuse("resource data above the language level");
                out.push_back(read_data(target, path));
            }
        }
        ancestors.pop_back();
    }

    pe_resource_name read_name(uint32_t name) const
    {
        pe_resource_name result;
        if (!(name & high_bit)) {
            result.id = name;
            return result;
        }
        result.named = true;
        uint64_t offset = name & ~high_bit;
        uint64_t length = tree_.u16(offset, "resource name outside its section");
        if (!tree_.holds(offset + 2, length * 2))
            refuse("resource name outside its section");
        result.text_offset = tree_offset_ + offset + 2;
        result.text_length = static_cast<uint32_t>(length);
        return result;
    }

    pe_resource_info read_data(uint64_t offset, const pe_resource_name* path) const
    {
        if (!tree_.holds(offset, resource_data_entry_size))
            refuse("resource data entry outside its section");
        pe_resource_info info;
        info.type = path[0];
        info.name = path[1];
        info.language = path[2];
        info.data_rva = tree_.u32(offset, "resource data entry");
        info.size = tree_.u32(offset + 4, "resource data entry");
        uint64_t file_offset = 0;
        if (!map_.file_offset(info.data_rva, info.size, file_offset))
            refuse("resource data outside the file");
        info.data = file_.sub(file_offset, info.size, "resource data outside the file").bytes();
        return info;
    }

    const util::byte_reader& tree_;
    uint64_t tree_offset_;
    const image_map& map_;
    const util::byte_reader& file_;
    uint64_t visit_budget_;
};

void parse_image(pe_module& module)
{
    const std::vector<uint8_t>& bytes = module.bytes;
    const util::byte_reader file(bytes);

    if (!file.holds(0, dos_header_size) || file.u8(0, "no DOS header") != 'M' || file.u8(1, "no DOS header") != 'Z')
        refuse("no DOS header");
    uint64_t pe = file.u32(dos_lfanew_offset, "DOS header");
    if (!file.holds(pe, 4 + coff_header_size))
        refuse("PE header outside the file");
    if (file.u32(pe, "no PE signature") != 0x00004550u) // "PE\0\0"
        refuse("no PE signature");
    uint64_t coff = pe + 4;
    uint64_t section_count = file.u16(coff + 2, "COFF header");
    uint64_t optional_size = file.u16(coff + 16, "COFF header");
    uint64_t optional = coff + coff_header_size;
    const util::byte_reader header = file.sub(optional, optional_size, "optional header outside the file");

    uint16_t magic = header.u16(0, "optional header too short");
    uint64_t count_offset = 0;
    if (magic == magic_pe32)
        count_offset = 92;
    else if (magic == magic_pe32_plus)
        count_offset = 108;
    else
        refuse("unknown optional header magic");
    uint64_t directory_count = header.u32(count_offset, "optional header too short");
    uint64_t directories = count_offset + 4;
    if (!header.holds(directories, directory_count * 8))
        refuse("more data directories than the optional header holds");

    uint64_t table = optional + optional_size;
    if (!file.holds(table, section_count * section_header_size))
        refuse("section table outside the file");
    std::vector<section_view> sections;
    for (uint64_t i = 0; i < section_count; ++i) {
        uint64_t s = table + i * section_header_size;
        uint64_t virtual_size = file.u32(s + 8, "section header");
        uint64_t rva = file.u32(s + 12, "section header");
        uint64_t raw_size = file.u32(s + 16, "section header");
        uint64_t raw_offset = file.u32(s + 20, "section header");
        if (raw_size == 0)
            continue;
        if (!file.holds(raw_offset, raw_size))
            refuse("section data outside the file");
        // Bytes past the virtual size are file padding, not part of the image.
        uint64_t length = virtual_size != 0 ? std::min(virtual_size, raw_size) : raw_size;
        sections.push_back({rva, length, raw_offset});
    }
    image_map map(std::move(sections));

    if (directory_count <= resource_directory_index)
        return;
    uint64_t resource_rva = header.u32(directories + resource_directory_index * 8, "data directory");
    uint64_t resource_size = header.u32(directories + resource_directory_index * 8 + 4, "data directory");
    if (resource_rva == 0 && resource_size == 0)
        return;
    uint64_t tree_offset = 0;
    uint64_t tree_room = 0;
    if (!map.file_offset(resource_rva, resource_directory_size, tree_offset, &tree_room))
        refuse("resource directory outside every section");

    const util::byte_reader tree = file.sub(tree_offset, tree_room, "resource directory outside every section");
    resource_walker(tree, tree_offset, map, file).walk(module.resources);

    std::map<uint32_t, uint32_t> chosen_language;
    for (const auto& r : module.resources) {
        if (r.type.named || r.type.id != pe_rt_bitmap || r.name.named || r.language.named)
            continue;
        // Language 0 (neutral) when present, else the lowest language: both are the smallest id.
        auto it = chosen_language.find(r.name.id);
        if (it != chosen_language.end() && r.language.id >= it->second)
            continue;
        chosen_language[r.name.id] = r.language.id;
        module.bitmaps[r.name.id] = r.data;
    }
}

} // namespace

util::result<std::shared_ptr<pe_module>> pe_parse(std::vector<uint8_t> bytes)
{
    // Short enough to need no memory of its own, for the refusal when memory ran out.
    const char* what = "Not a library";
    try {
        auto module = std::make_shared<pe_module>();
        module->bytes = std::move(bytes);
        parse_image(*module);
        return module;
    } catch (const failure& f) {
        return util::error{what, f.why};
    } catch (const util::bounds_error& e) {
        return util::error{what, e.what};
    } catch (const std::bad_alloc&) {
        // A resource tree may list more entries than memory holds; that is no library either.
        return util::out_of_memory(what);
    }
}

util::result<std::shared_ptr<pe_module>> pe_load(const std::string& path)
{
    util::result<std::vector<uint8_t>> bytes = util::read_regular_file(path, pe_max_file_size);
    if (bytes)
        return pe_parse(std::move(*bytes));
    util::error e = bytes.err();
    e.what = "Can't read the graphics library";
    switch (util::read_failure(e)) {
    case util::file_read_failure::missing:
    case util::file_read_failure::cannot_open:
        e.why = "cannot open the file";
        break;
    case util::file_read_failure::too_big:
        e.why = "file too big for a graphics library";
        break;
    default:
        break;
    }
    return e;
}

std::string pe_name_text(const pe_module& module, const pe_resource_name& name)
{
    std::string text;
    if (!name.named)
        return text;
    // The parse checked the name against its module; a name from another module that does
    // not fit this one reads as no text.
    const util::byte_reader file(module.bytes);
    if (!file.holds(name.text_offset, uint64_t{name.text_length} * 2))
        return text;
    const util::byte_reader units = file.sub(name.text_offset, uint64_t{name.text_length} * 2, "resource name");
    text.reserve(name.text_length);
    for (uint64_t i = 0; i < name.text_length; ++i) {
        uint16_t unit = units.u16(i * 2, "resource name");
        text += unit < 0x80 ? static_cast<char>(unit) : '?';
    }
    return text;
}

const std::span<const uint8_t>* pe_find_bitmap(const pe_module& module, uint32_t id)
{
    auto it = module.bitmaps.find(id);
    return it == module.bitmaps.end() ? nullptr : &it->second;
}
