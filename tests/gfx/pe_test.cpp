// The PE reader against libraries linked by the mingw-w64 binutils, and against damaged copies of them.
#include "gfx/pe.h"

#include <allegro.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <vector>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

uint32_t get32(const std::vector<uint8_t>& b, size_t at)
{
    return b.at(at) | b.at(at + 1) << 8 | b.at(at + 2) << 16 | static_cast<uint32_t>(b.at(at + 3)) << 24;
}
uint16_t get16(const std::vector<uint8_t>& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
void put32(std::vector<uint8_t>& b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
}
void put16(std::vector<uint8_t>& b, size_t at, uint16_t v)
{
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Where the headers and the resource tree of a linked library sit, worked out from its bytes.
struct layout {
    size_t pe, optional, optional_size, directories, sections;
    unsigned section_count;
    size_t rsrc_file;  // file offset of the root resource directory
    uint32_t rsrc_rva;

    explicit layout(const std::vector<uint8_t>& b)
    {
        pe = get32(b, 0x3C);
        section_count = get16(b, pe + 6);
        optional_size = get16(b, pe + 20);
        optional = pe + 24;
        directories = optional + (get16(b, optional) == 0x20B ? 112 : 96);
        sections = optional + optional_size;
        rsrc_rva = get32(b, directories + 2 * 8);
        for (unsigned i = 0; i < section_count; ++i) {
            size_t s = sections + 40 * i;
            uint32_t va = get32(b, s + 12);
            if (rsrc_rva >= va && rsrc_rva < va + get32(b, s + 16))
                rsrc_file = get32(b, s + 20) + (rsrc_rva - va);
        }
    }
    // Offset in the file of the entry `index` of the directory at tree offset dir.
    size_t entry(size_t dir, unsigned index) const { return rsrc_file + dir + 16 + 8 * index; }
};

// Tree offset of the directory or data entry an entry points at.
size_t target_of(const std::vector<uint8_t>& b, size_t entry) { return get32(b, entry + 4) & 0x7FFFFFFF; }

// Down the first entry of each level: the tree offsets of the first type's name directory and
// of that name's language directory, and the file offset of the first language's data entry.
size_t first_names(const std::vector<uint8_t>& b, const layout& l) { return target_of(b, l.entry(0, 0)); }
size_t first_languages(const std::vector<uint8_t>& b, const layout& l)
{
    return target_of(b, l.entry(first_names(b, l), 0));
}
size_t first_data_entry(const std::vector<uint8_t>& b, const layout& l)
{
    return l.rsrc_file + target_of(b, l.entry(first_languages(b, l), 0));
}

int width_of_dib(const std::span<const uint8_t>& dib)
{
    return static_cast<int>(dib[4] | dib[5] << 8 | dib[6] << 16 | dib[7] << 24);
}

BITMAP* solid(int w, int h, int r, int g, int b)
{
    BITMAP* bmp = create_bitmap_ex(24, w, h);
    clear_to_color(bmp, makecol24(r, g, b));
    return bmp;
}

// Why the library was refused; a marker that cannot be a reason when it was not.
std::string refusal(const util::result<std::shared_ptr<pe_module>>& r)
{
    return r ? "(accepted)" : r.err().why;
}

// Ids 101 (one language), 102 (neutral among others), 103 (no neutral), 7; each variant
// has its own width so that the index can be told which one it picked.
class linked_library : public ::testing::TestWithParam<bool> {
protected:
    static void SetUpTestSuite() { start_allegro_headless(24); }

    void SetUp() override
    {
        pictures = {solid(1, 1, 255, 0, 0), solid(2, 1, 0, 255, 0), solid(3, 1, 0, 0, 255),
                    solid(4, 1, 0, 0, 0),   solid(5, 1, 9, 9, 9),   solid(6, 1, 1, 2, 3),
                    solid(7, 2, 7, 7, 7)};
        path = dir.file("lib.tkx");
        link_tkx(path,
                 {{101, pictures[0]},
                  {102, pictures[1], 1033},
                  {102, pictures[2], 0},
                  {102, pictures[3], 1031},
                  {103, pictures[4], 1033},
                  {103, pictures[5], 1031 | 0},
                  {7, pictures[6], 2057}},
                 GetParam());
    }
    void TearDown() override
    {
        for (BITMAP* b : pictures)
            destroy_bitmap(b);
    }

    temp_dir dir;
    std::string path;
    std::vector<BITMAP*> pictures;
};

TEST_P(linked_library, indexes_each_bitmap_id_with_neutral_then_lowest_language)
{
    auto parsed = pe_load(path);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;

    std::vector<uint32_t> ids;
    for (const auto& [id, data] : module.bitmaps)
        ids.push_back(id);
    EXPECT_EQ(ids, (std::vector<uint32_t>{7, 101, 102, 103}));
    EXPECT_EQ(width_of_dib(*pe_find_bitmap(module, 101)), 1);
    EXPECT_EQ(width_of_dib(*pe_find_bitmap(module, 102)), 3);  // language 0
    EXPECT_EQ(width_of_dib(*pe_find_bitmap(module, 103)), 6);  // 1031 below 1033
    EXPECT_EQ(width_of_dib(*pe_find_bitmap(module, 7)), 7);
    EXPECT_EQ(pe_find_bitmap(module, 100), nullptr);
    EXPECT_EQ(pe_find_bitmap(module, 101 + 65536), nullptr);
}

TEST_P(linked_library, listing_matches_wrestool)
{
    auto parsed = pe_load(path);
    ASSERT_TRUE(parsed);
    const pe_module& module = **parsed;
    EXPECT_EQ(module.resources.size(), 7u);
    std::string expected = run_command("wrestool -l " + shell_quoted(path));
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(wrestool_listing(module), expected);
}

TEST_P(linked_library, bitmap_spans_hold_the_linked_bmp_without_its_file_header)
{
    auto parsed = pe_load(path);
    ASSERT_TRUE(parsed);
    const pe_module& module = **parsed;
    std::string bmp = dir.file("check.bmp");
    ASSERT_EQ(save_bmp(bmp.c_str(), pictures[0], nullptr), 0);
    std::vector<uint8_t> file = file_bytes(bmp);
    const auto* span = pe_find_bitmap(module, 101);
    ASSERT_TRUE(span);
    EXPECT_EQ(std::vector<uint8_t>(span->begin(), span->end()), std::vector<uint8_t>(file.begin() + 14, file.end()));
}

INSTANTIATE_TEST_SUITE_P(pe32_and_pe32_plus, linked_library, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "pe32" : "pe32_plus"; });

// Named resources are listed but never indexed: a tile is asked for by number only.
TEST(pe_parse, named_bitmaps_are_listed_and_skipped)
{
    start_allegro_headless(24);
    temp_dir dir;
    BITMAP* a = solid(2, 1, 1, 1, 1);
    BITMAP* b = solid(5, 1, 1, 1, 1);
    std::string bmp_a = dir.file("a.bmp"), bmp_b = dir.file("b.bmp"), out = dir.file("n.tkx");
    ASSERT_EQ(save_bmp(bmp_a.c_str(), a, nullptr), 0);
    ASSERT_EQ(save_bmp(bmp_b.c_str(), b, nullptr), 0);
    destroy_bitmap(a);
    destroy_bitmap(b);
    int status = -1;
    run_command("'" TARNMAP_LINK_TKX "' '" + out + "' TILE=" + bmp_a + " 101=" + bmp_b + " tile2:1033=" + bmp_a,
                &status);
    ASSERT_EQ(status, 0);
    auto parsed = pe_load(out);
    ASSERT_TRUE(parsed);
    const pe_module& module = **parsed;
    ASSERT_EQ(module.bitmaps.size(), 1u);
    EXPECT_EQ(width_of_dib(*pe_find_bitmap(module, 101)), 5);
    ASSERT_EQ(module.resources.size(), 3u);
    EXPECT_TRUE(module.resources[0].name.named);
    EXPECT_EQ(pe_name_text(module, module.resources[0].name), "TILE");
    EXPECT_EQ(wrestool_listing(module), run_command("wrestool -l " + shell_quoted(out)));
}

TEST(pe_load, missing_file_is_refused_before_anything_is_read)
{
    temp_dir dir;
    EXPECT_EQ(refusal(pe_load(dir.file("none.tkx"))), "cannot open the file");
}

// Files that are opened but never held whole: a huge one must be refused from its size,
// not read until memory runs out.
TEST(pe_load, files_that_cannot_be_held_are_refused_by_their_kind_and_size)
{
    temp_dir dir;
    ASSERT_TRUE(std::filesystem::create_directory(dir.file("folder.tkx")));
    auto sparse = [&](const char* name, uint64_t size) {
        std::string path = dir.file(name);
        std::ofstream(path, std::ios::binary) << "MZ";
        std::filesystem::resize_file(path, size);
        return path;
    };
    struct refused_case {
        const char* what;
        std::string path;
        const char* why;
    };
    std::vector<refused_case> cases = {
        {"folder", dir.file("folder.tkx"), "not a regular file"},
        {"device", "/dev/zero", "not a regular file"},
        {"one byte above the limit", sparse("above.tkx", uint64_t{pe_max_file_size} + 1),
         "file too big for a graphics library"},
        {"huge", sparse("huge.tkx", huge_file_size), "file too big for a graphics library"},
        {"small, read but no image", sparse("small.tkx", 100), "no PE signature"},
    };
#ifndef _WIN32
    // Opening a FIFO that has no writer would wait for one. Windows has none in a folder.
    const std::string fifo = dir.file("fifo.tkx");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({"FIFO", fifo, "not a regular file"});
#endif
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(refusal(pe_load(c.path)), c.why);
    }
}

TEST(pe_parse, image_without_resources_has_an_empty_index)
{
    start_allegro_headless(24);
    temp_dir dir;
    BITMAP* pic = solid(2, 2, 1, 1, 1);
    link_tkx(dir.file("a.tkx"), {{101, pic}});
    destroy_bitmap(pic);
    std::vector<uint8_t> bytes = file_bytes(dir.file("a.tkx"));
    layout l(bytes);
    put32(bytes, l.directories + 16, 0);
    put32(bytes, l.directories + 20, 0);
    auto parsed = pe_parse(bytes);
    ASSERT_TRUE(parsed);
    const pe_module& module = **parsed;
    EXPECT_TRUE(module.bitmaps.empty());
    EXPECT_TRUE(module.resources.empty());
}

// A damaged copy of a linked library, and the reason it must be refused for.
struct damage {
    const char* name;
    std::function<void(std::vector<uint8_t>&, const layout&)> apply;
    const char* why;
};

void PrintTo(const damage& d, std::ostream* os)
{
    *os << d.name;
}

const damage damages[] = {
    {"empty", [](auto& b, auto&) { b.clear(); }, "no DOS header"},
    {"shorter_than_dos_header", [](auto& b, auto&) { b.resize(63); }, "no DOS header"},
    {"no_mz", [](auto& b, auto&) { b[1] = 'X'; }, "no DOS header"},
    {"lfanew_past_end", [](auto& b, auto&) { put32(b, 0x3C, static_cast<uint32_t>(b.size())); },
     "PE header outside the file"},
    {"lfanew_huge", [](auto& b, auto&) { put32(b, 0x3C, 0xFFFFFFF0u); }, "PE header outside the file"},
    {"truncated_coff_header", [](auto& b, const layout& l) { b.resize(l.pe + 20); }, "PE header outside the file"},
    {"bad_signature", [](auto& b, const layout& l) { b[l.pe + 2] = 1; }, "no PE signature"},
    {"truncated_optional_header", [](auto& b, const layout& l) { b.resize(l.optional + 50); },
     "optional header outside the file"},
    {"optional_size_past_end", [](auto& b, const layout& l) { put16(b, l.pe + 20, 0xFFFF); },
     "optional header outside the file"},
    {"optional_header_too_short_for_magic", [](auto& b, const layout& l) { put16(b, l.pe + 20, 1); },
     "optional header too short"},
    {"bad_optional_magic", [](auto& b, const layout& l) { put16(b, l.optional, 0x107); },
     "unknown optional header magic"},
    {"directory_count_past_header", [](auto& b, const layout& l) { put32(b, l.directories - 4, 0x20000000u); },
     "more data directories than the optional header holds"},
    {"section_table_past_end", [](auto& b, const layout& l) { put16(b, l.pe + 6, 0xFFFF); },
     "section table outside the file"},
    {"section_data_past_end", [](auto& b, const layout& l) { b.resize(l.rsrc_file + 8); },
     "section data outside the file"},
    {"section_data_offset_huge", [](auto& b, const layout& l) { put32(b, l.sections + 20, 0xFFFFFF00u); },
     "section data outside the file"},
    {"resource_rva_outside_sections", [](auto& b, const layout& l) { put32(b, l.directories + 16, 0x7FFF0000u); },
     "resource directory outside every section"},
    {"resource_root_at_section_end",
     [](auto& b, const layout& l) { put32(b, l.directories + 16, l.rsrc_rva + get32(b, l.sections + 40 * 2 + 8) - 8); },
     "resource directory outside every section"},
    {"root_entry_count_past_section", [](auto& b, const layout& l) { put16(b, l.rsrc_file + 14, 0xFFFF); },
     "resource directory has more entries than bytes"},
    {"named_entry_count_past_section", [](auto& b, const layout& l) { put16(b, l.rsrc_file + 12, 0x8000); },
     "resource directory has more entries than bytes"},
    {"type_directory_loops_to_itself", [](auto& b, const layout& l) { put32(b, l.entry(0, 0) + 4, 0x80000000u); },
     "resource directory refers back to itself or an ancestor"},
    {"name_directory_loops_to_root",
     [](auto& b, const layout& l) { put32(b, l.entry(first_names(b, l), 0) + 4, 0x80000000u); },
     "resource directory refers back to itself or an ancestor"},
    {"name_directory_loops_to_itself",
     [](auto& b, const layout& l) {
         size_t names = first_names(b, l);
         put32(b, l.entry(names, 0) + 4, 0x80000000u | static_cast<uint32_t>(names));
     },
     "resource directory refers back to itself or an ancestor"},
    {"fourth_level",
     [](auto& b, const layout& l) {
         size_t languages = first_languages(b, l);
         size_t other_languages = target_of(b, l.entry(first_names(b, l), 1));
         put32(b, l.entry(languages, 0) + 4, 0x80000000u | static_cast<uint32_t>(other_languages));
     },
     "resource tree deeper than three levels"},
    {"data_at_type_level",
     [](auto& b, const layout& l) {
         put32(b, l.entry(0, 0) + 4, static_cast<uint32_t>(target_of(b, l.entry(first_languages(b, l), 0))));
     },
     "resource data above the language level"},
    {"data_entry_past_section",
     [](auto& b, const layout& l) { put32(b, l.entry(first_languages(b, l), 0) + 4, 0x7FFFFFF0u); },
     "resource data entry outside its section"},
    {"data_size_past_end", [](auto& b, const layout& l) { put32(b, first_data_entry(b, l) + 4, 0xFFFFFFFFu); },
     "resource data outside the file"},
    {"data_size_past_section",
     [](auto& b, const layout& l) {
         size_t data = first_data_entry(b, l);
         put32(b, data + 4, get32(b, data + 4) + 0x400);
     },
     "resource data outside the file"},
    {"data_rva_outside_sections", [](auto& b, const layout& l) { put32(b, first_data_entry(b, l), 0x00F00000u); },
     "resource data outside the file"},
    {"name_string_past_section",
     [](auto& b, const layout& l) { put32(b, l.entry(0, 0), 0x80000000u | 0x7FFFFF00u); },
     "resource name outside its section"},
    {"name_length_past_section",
     [](auto& b, const layout& l) {
         put32(b, l.entry(0, 0), 0x80000000u);  // the root's first bytes read as a name length
         put16(b, l.rsrc_file, 0xFFFF);
     },
     "resource name outside its section"},
};

class damaged_library : public ::testing::TestWithParam<damage> {
protected:
    static void SetUpTestSuite()
    {
        start_allegro_headless(24);
        fixture = new temp_dir;
        BITMAP* a = solid(3, 2, 1, 2, 3);
        BITMAP* b = solid(2, 2, 4, 5, 6);
        // Three sections (.text, .idata, .rsrc); ids 101 and 102, the first with two languages.
        link_tkx(fixture->file("a.tkx"), {{101, a}, {101, b, 1033}, {102, b}});
        destroy_bitmap(a);
        destroy_bitmap(b);
    }
    static void TearDownTestSuite() { delete fixture; }
    static temp_dir* fixture;
};
temp_dir* damaged_library::fixture = nullptr;

TEST_P(damaged_library, is_refused_for_its_reason)
{
    std::vector<uint8_t> bytes = file_bytes(fixture->file("a.tkx"));
    layout l(bytes);
    ASSERT_EQ(l.section_count, 3u);
    ASSERT_TRUE(pe_parse(bytes)) << "the undamaged fixture must parse";
    GetParam().apply(bytes, l);
    EXPECT_EQ(refusal(pe_parse(bytes)), GetParam().why);
}

INSTANTIATE_TEST_SUITE_P(cases, damaged_library, ::testing::ValuesIn(damages),
                         [](const auto& info) { return std::string(info.param.name); });

// A directory shared by every entry of its parent multiplies the walk: 200 entries on each
// of three levels would be eight million visits of the same few bytes.
TEST(pe_parse, shared_directories_are_refused_before_the_walk_explodes)
{
    const uint32_t count = 200;
    std::vector<uint8_t> tree;
    auto directory = [&](uint32_t target) {
        size_t at = tree.size();
        tree.resize(at + 16 + 8 * count);
        put16(tree, at + 14, static_cast<uint16_t>(count));
        for (uint32_t i = 0; i < count; ++i) {
            put32(tree, at + 16 + 8 * i, i + 1);
            put32(tree, at + 20 + 8 * i, target);
        }
    };
    size_t root_size = 16 + 8 * count;
    directory(0x80000000u | static_cast<uint32_t>(root_size));          // types -> names
    directory(0x80000000u | static_cast<uint32_t>(2 * root_size));      // names -> languages
    directory(static_cast<uint32_t>(3 * root_size));                    // languages -> one data entry
    size_t data = tree.size();
    tree.resize(data + 16);
    const uint32_t rsrc_rva = 0x1000;
    put32(tree, data, rsrc_rva + static_cast<uint32_t>(data));
    put32(tree, data + 4, 16);

    // The smallest PE32+ image around it: DOS header, headers at 0x40, one section at 0x200.
    std::vector<uint8_t> image(0x200 + tree.size());
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    image[0x40] = 'P';
    image[0x41] = 'E';
    put16(image, 0x46, 1);
    put16(image, 0x54, 240);
    put16(image, 0x58, 0x20B);
    put32(image, 0x58 + 108, 16);
    put32(image, 0x58 + 112 + 16, rsrc_rva);
    put32(image, 0x58 + 112 + 20, static_cast<uint32_t>(tree.size()));
    size_t section = 0x58 + 240;
    put32(image, section + 8, static_cast<uint32_t>(tree.size()));
    put32(image, section + 12, rsrc_rva);
    put32(image, section + 16, static_cast<uint32_t>(tree.size()));
    put32(image, section + 20, 0x200);
    std::copy(tree.begin(), tree.end(), image.begin() + 0x200);

    EXPECT_EQ(refusal(pe_parse(image)), "resource directories shared too often");

    // The same image with one entry per directory is an ordinary tree.
    for (size_t d = 0; d < 3; ++d)
        put16(image, 0x200 + d * root_size + 14, 1);
    auto parsed = pe_parse(image);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;
    ASSERT_EQ(module.resources.size(), 1u);
    EXPECT_EQ(module.resources[0].type.id, 1u);
    EXPECT_EQ(module.resources[0].size, 16u);
}

// A PE32+ image written byte by byte, for tables no linker makes: sections as (RVA,
// length) in table order, their file bytes laid out one after another past the table.
struct raw_image {
    std::vector<uint8_t> bytes;
    std::vector<size_t> section_offsets;
};

raw_image image_with_sections(const std::vector<std::pair<uint32_t, uint32_t>>& sections, uint32_t resource_rva,
                              uint32_t resource_size)
{
    raw_image out;
    const size_t table = 0x58 + 240;
    size_t data = table + 40 * sections.size();
    for (const auto& [rva, length] : sections) {
        out.section_offsets.push_back(data);
        data += length;
    }
    out.bytes.resize(data);
    std::vector<uint8_t>& image = out.bytes;
    image[0] = 'M';
    image[1] = 'Z';
    put32(image, 0x3C, 0x40);
    image[0x40] = 'P';
    image[0x41] = 'E';
    put16(image, 0x46, static_cast<uint16_t>(sections.size()));
    put16(image, 0x54, 240);
    put16(image, 0x58, 0x20B);
    put32(image, 0x58 + 108, 16);
    put32(image, 0x58 + 112 + 16, resource_rva);
    put32(image, 0x58 + 112 + 20, resource_size);
    for (size_t i = 0; i < sections.size(); ++i) {
        size_t h = table + 40 * i;
        put32(image, h + 8, sections[i].second);
        put32(image, h + 12, sections[i].first);
        put32(image, h + 16, sections[i].second);
        put32(image, h + 20, static_cast<uint32_t>(out.section_offsets[i]));
    }
    return out;
}

// A tree of count bitmaps, ids 1.., each with its own language directory, whose data
// entries point at the given RVAs and sizes.
std::vector<uint8_t> bitmap_tree(const std::vector<std::pair<uint32_t, uint32_t>>& data)
{
    const uint32_t count = static_cast<uint32_t>(data.size());
    const size_t names = 24, languages = names + 16 + 8 * size_t{count};
    const size_t entries = languages + 24 * size_t{count};
    std::vector<uint8_t> tree(entries + 16 * size_t{count});
    put16(tree, 14, 1);
    put32(tree, 16, pe_rt_bitmap);
    put32(tree, 20, 0x80000000u | static_cast<uint32_t>(names));
    put16(tree, names + 14, static_cast<uint16_t>(count));
    for (uint32_t i = 0; i < count; ++i) {
        size_t language = languages + 24 * size_t{i};
        size_t entry = entries + 16 * size_t{i};
        put32(tree, names + 16 + 8 * size_t{i}, i + 1);
        put32(tree, names + 20 + 8 * size_t{i}, 0x80000000u | static_cast<uint32_t>(language));
        put16(tree, language + 14, 1);
        put32(tree, language + 20, static_cast<uint32_t>(entry));
        put32(tree, entry, data[i].first);
        put32(tree, entry + 4, data[i].second);
    }
    return tree;
}

// Overlapping sections, which no loader would accept but a hostile file may hold: an
// address belongs to the first section in table order that holds it, and a resource
// must fit inside that one section.
TEST(pe_parse, overlapping_sections_map_through_the_first_that_holds_the_address)
{
    const std::vector<std::pair<uint32_t, uint32_t>> sections = {
        {0x1000, 0x2000}, // A: 0x1000..0x3000
        {0x2000, 0x2000}, // B: 0x2000..0x4000, its first half hidden by A
        {0x0500, 0x4B00}, // C: 0x0500..0x5000, visible only where A and B are not
        {0x8000, 0x1000}, // the resource tree
    };
    const std::vector<std::pair<uint32_t, uint32_t>> data = {
        {0x1800, 16}, {0x2800, 16}, {0x3800, 16}, {0x0600, 16}, {0x4800, 16}, {0x2FF8, 8},
    };
    std::vector<uint8_t> tree = bitmap_tree(data);
    raw_image image = image_with_sections(sections, 0x8000, static_cast<uint32_t>(tree.size()));
    std::copy(tree.begin(), tree.end(), image.bytes.begin() + static_cast<long>(image.section_offsets[3]));
    auto parsed = pe_parse(image.bytes);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;
    const size_t expected[] = {
        image.section_offsets[0] + 0x800, image.section_offsets[0] + 0x1800, image.section_offsets[1] + 0x1800,
        image.section_offsets[2] + 0x100, image.section_offsets[2] + 0x4300, image.section_offsets[0] + 0x1FF8,
    };
    for (uint32_t id = 1; id <= data.size(); ++id) {
        const auto* span = pe_find_bitmap(module, id);
        ASSERT_NE(span, nullptr) << id;
        EXPECT_EQ(static_cast<size_t>(span->data() - module.bytes.data()), expected[id - 1]) << id;
    }

    // Starting in A and running past its end is refused, though B holds the rest.
    put32(image.bytes, image.section_offsets[3] + 24 + 16 + 8 * data.size() + 24 * data.size() + 16 * 5 + 4, 16);
    EXPECT_EQ(refusal(pe_parse(image.bytes)), "resource data outside the file");
}

// 65,534 sections, the resource tree in the last, and one resource in each: looked up
// one section at a time this was four billion comparisons.
TEST(pe_parse, every_resource_of_65534_sections_maps_into_its_own_section)
{
    const uint32_t count = 65534;
    std::vector<std::pair<uint32_t, uint32_t>> sections;
    std::vector<std::pair<uint32_t, uint32_t>> data;
    // Table order descends, so the order of the table is not the order of the addresses.
    for (uint32_t i = 0; i < count - 1; ++i) {
        uint32_t rva = 0x1000 + (count - 2 - i) * 0x100;
        sections.push_back({rva, 16});
        data.push_back({rva + (i % 8), 8});
    }
    const uint32_t tree_rva = 0x1000 + count * 0x100;
    data.push_back({tree_rva, 16});
    std::vector<uint8_t> tree = bitmap_tree(data);
    sections.push_back({tree_rva, static_cast<uint32_t>(tree.size())});
    raw_image image = image_with_sections(sections, tree_rva, static_cast<uint32_t>(tree.size()));
    std::copy(tree.begin(), tree.end(), image.bytes.begin() + static_cast<long>(image.section_offsets.back()));
    auto parsed = pe_parse(image.bytes);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;
    ASSERT_EQ(module.bitmaps.size(), count);
    for (uint32_t i = 0; i < count; ++i) {
        const auto* span = pe_find_bitmap(module, i + 1);
        ASSERT_NE(span, nullptr);
        size_t offset = image.section_offsets[i] + (i + 1 < count ? i % 8 : 0);
        ASSERT_EQ(static_cast<size_t>(span->data() - module.bytes.data()), offset) << "resource " << i + 1;
    }
}

// 131,070 language entries sharing one name of 65,535 UTF-16 units: copied per entry,
// that is 8.6 GB of names from a 1.2 MB file.
TEST(pe_parse, entries_sharing_one_long_name_do_not_copy_it)
{
    const uint32_t count = 131070;
    const uint32_t tree_rva = 0x1000;
    const size_t names = 24, languages = 48, name = languages + 16 + 8 * size_t{count};
    const size_t entry = name + 2 + 2 * 65535;
    std::vector<uint8_t> tree(entry + 16);
    put16(tree, 14, 1);
    put32(tree, 16, pe_rt_bitmap);
    put32(tree, 20, 0x80000000u | static_cast<uint32_t>(names));
    put16(tree, names + 14, 1);
    put32(tree, names + 16, 7);
    put32(tree, names + 20, 0x80000000u | static_cast<uint32_t>(languages));
    put16(tree, languages + 12, static_cast<uint16_t>(count / 2)); // named entries first
    put16(tree, languages + 14, static_cast<uint16_t>(count - count / 2));
    for (uint32_t i = 0; i < count; ++i) {
        put32(tree, languages + 16 + 8 * size_t{i}, 0x80000000u | static_cast<uint32_t>(name));
        put32(tree, languages + 20 + 8 * size_t{i}, static_cast<uint32_t>(entry));
    }
    put16(tree, name, 65535);
    for (size_t u = 0; u < 65535; ++u)
        put16(tree, name + 2 + 2 * u, u == 0 ? 0x263A : 'N');
    put32(tree, entry, tree_rva);
    put32(tree, entry + 4, 16);
    raw_image image = image_with_sections({{tree_rva, static_cast<uint32_t>(tree.size())}}, tree_rva,
                                          static_cast<uint32_t>(tree.size()));
    std::copy(tree.begin(), tree.end(), image.bytes.begin() + static_cast<long>(image.section_offsets[0]));
    auto parsed = pe_parse(image.bytes);
    ASSERT_TRUE(parsed) << parsed.err().why;
    const pe_module& module = **parsed;
    ASSERT_EQ(module.resources.size(), count);
    // A named language is no tile.
    EXPECT_TRUE(module.bitmaps.empty());
    const pe_resource_info& last = module.resources.back();
    ASSERT_TRUE(last.language.named);
    EXPECT_EQ(pe_name_text(module, last.language), "?" + std::string(65534, 'N'));
    EXPECT_EQ(pe_name_text(module, last.name), "");
}

} // namespace
