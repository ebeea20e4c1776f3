// The PE writer against our reader, wrestool, objdump and the mingw-w64 linker.
#include "gfx/pe_writer.h"

#include <allegro.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/pe.h"
#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"

namespace {

// Pictures of their own size and colours, so that a resource put under the wrong id or
// language shows.
struct pictures {
    // A picture's place in this list is the number by which sample() and the tests refer to it.
    std::vector<std::vector<uint8_t>> dibs;

    // Picture i is 1 + i pixels wide and 2 + i % 3 high, so picture 4 is 5 x 3. The width alone
    // already tells any two of them apart.
    explicit pictures(int count)
    {
        // Allegro has to be running before the first bitmap is made.
        start_allegro_headless(24);
        for (int i = 0; i < count; ++i) {
            BITMAP* b = create_bitmap_ex(24, 1 + i, 2 + i % 3);
            // Red comes from the picture's number, green from the column and blue from the row, so
            // swapped rows or columns change the bytes as well.
            for (int y = 0; y < b->h; ++y)
                for (int x = 0; x < b->w; ++x)
                    putpixel(b, x, y, makecol24(40 * i, x * 30, y * 50 + 1));
            // The list keeps bytes of its own, so the bitmap can be freed at once.
            dibs.push_back(dib_of(b));
            destroy_bitmap(b);
        }
    }
};

// Given out of order on purpose: the tree is sorted by id, then language.
std::vector<pe_bitmap> sample(const pictures& p)
{
    // This needs at least six pictures. Id 102 comes twice with 1033 ahead of neutral, id 7 has no
    // neutral version, and 65535 is the largest id that 16 bits hold.
    return {{103, 0, p.dibs[0]}, {101, 0, p.dibs[1]}, {102, 1033, p.dibs[2]},
            {102, 0, p.dibs[3]}, {7, 1031, p.dibs[4]}, {65535, 0, p.dibs[5]}};
}

// A refusal is thrown because gtest's ASSERT macros work only in functions that return void; gtest
// reports the exception as a failure of the running test.
std::string write_library(const temp_dir& dir, const std::vector<pe_bitmap>& bitmaps, pe_kind kind)
{
    util::result<std::vector<uint8_t>> bytes = pe_write(bitmaps, kind);
    if (!bytes)
        throw std::runtime_error(bytes.err().text());
    // The name is fixed, so a second call with the same folder uses the same path again.
    const std::string path = dir.file("lib.tkx");
    write_file(path, *bytes);
    return path;
}

// The parameter is the kind of image to write; each TEST_P below runs once for every kind in the
// instantiation.
class pe_writer : public ::testing::TestWithParam<pe_kind> {};

TEST_P(pe_writer, our_reader_finds_every_bitmap_by_id_and_language)
{
    const pictures p(6);
    auto written = pe_write(sample(p), GetParam());
    ASSERT_TRUE(written) << written.err().text();
    auto parsed = pe_parse(*written);
    ASSERT_TRUE(parsed) << parsed.err().text();
    // This refers into parsed, which must stay in scope as long as module is used.
    const pe_module& module = **parsed;
    struct expected {
        uint32_t id, language;
        size_t picture;
    };
    // This is sample() sorted by hand, with the third number giving the picture. The entry {102,
    // 0, 3}, for instance, is the fourth one of sample() and must come before {102, 1033, 2}.
    const expected order[] = {{7, 1031, 4}, {101, 0, 1}, {102, 0, 3}, {102, 1033, 2}, {103, 0, 0}, {65535, 0, 5}};
    // The count has to match before the loop indexes both lists.
    ASSERT_EQ(module.resources.size(), std::size(order));
    for (size_t i = 0; i < std::size(order); ++i) {
        const pe_resource_info& r = module.resources[i];
        EXPECT_EQ(r.type.id, pe_rt_bitmap);
        EXPECT_EQ(r.name.id, order[i].id);
        EXPECT_EQ(r.language.id, order[i].language);
        // Ids in the right order are not enough: the bytes show that each one still leads to its
        // own picture.
        EXPECT_TRUE(std::ranges::equal(r.data, p.dibs[order[i].picture])) << "resource " << i;
        // The writer starts each resource's data at an address that is a multiple of 8.
        EXPECT_EQ(r.data_rva % 8, 0u);
    }
    // Neutral first among the languages of an id; the only language of one without it.
    EXPECT_TRUE(std::ranges::equal(*pe_find_bitmap(module, 102), p.dibs[3]));
    EXPECT_TRUE(std::ranges::equal(*pe_find_bitmap(module, 7), p.dibs[4]));
}

TEST_P(pe_writer, wrestool_lists_and_extracts_every_resource_as_written)
{
    const pictures p(6);
    temp_dir dir;
    const std::string path = write_library(dir, sample(p), GetParam());
    auto parsed = pe_load(path);
    ASSERT_TRUE(parsed);
    int status = -1;
    // The expected text is built from what our reader found, so two independent readers have to
    // agree on the same file.
    EXPECT_EQ(run_command("wrestool -l " + shell_quoted(path), &status), wrestool_listing(**parsed));
    EXPECT_EQ(status, 0);
    for (const pe_bitmap& b : sample(p)) {
        // Every round extracts to the same name. Neighbouring pictures differ, so a file left over
        // from the round before would fail the comparison.
        const std::string out = dir.file("x.bin");
        // Type 2 is the bitmap type, and --raw asks for the stored bytes without any
        // interpretation, which is what the comparison with the DIB needs.
        run_command("wrestool -x --raw --type=2 --name=" + std::to_string(b.id) + " --language=" +
                        std::to_string(b.language) + " -o " + shell_quoted(out) + " " + shell_quoted(path),
                    &status);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(file_text(out), std::string(b.dib.begin(), b.dib.end())) << "id " << b.id;
    }
}

// objdump reads every header and the resource tree, and complains of nothing.
TEST_P(pe_writer, objdump_reads_a_dll_with_no_code_and_relocatable_headers)
{
    const pictures p(6);
    temp_dir dir;
    const std::string path = write_library(dir, sample(p), GetParam());
    int status = -1;
    // The order of the redirections matters: stderr is first joined to the captured output, then
    // stdout alone is thrown away, which leaves only the complaints.
    const std::string errors = run_command("x86_64-w64-mingw32-objdump -p " + shell_quoted(path) + " 2>&1 >/dev/null");
    EXPECT_EQ(errors, "");
    const std::string text = run_command("x86_64-w64-mingw32-objdump -p " + shell_quoted(path), &status);
    ASSERT_EQ(status, 0);
    const bool plus = GetParam() == pe_kind::pe32_plus;
    const std::string wide = plus ? "00000000" : "";  // PE32+ shows its fields in 64 bits
    // Directory entry 2 is the resource tree and entry 5 the relocations, whose 0xc bytes are an
    // 8-byte block header and two 2-byte fixups. The last two lines are ids from sample() in
    // hexadecimal: 65535 is 0xffff and 1033 is 0x409.
    for (const std::string& line : {std::string(plus ? "file format pei-x86-64" : "file format pei-i386"),
                                    std::string("\tDLL\n"),
                                    std::string(plus ? "Magic\t\t\t020b\t(PE32+)" : "Magic\t\t\t010b\t(PE32)"),
                                    "AddressOfEntryPoint\t" + wide + "00000000", "SizeOfCode\t\t" + wide + "00000000",
                                    std::string("DYNAMIC_BASE"), std::string("NX_COMPAT"), "Entry 2 " + wide + "00001000",
                                    "Entry 5 " + wide + "00002000 0000000c Base Relocation Directory",
                                    std::string("Entry: ID: 0x00ffff"), std::string("Entry: ID: 0x000409")})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // An image marked this way could be loaded only at its preferred base.
    EXPECT_EQ(text.find("relocs stripped"), std::string::npos);
    // One block of padding: nothing to fix up wherever the image lands.
    EXPECT_NE(text.find("Virtual Address: 00001000 Chunk size 12 (0xc) Number of fixups 2"), std::string::npos)
        << text;
}

TEST_P(pe_writer, the_same_bitmaps_give_the_same_bytes_in_any_order)
{
    const pictures p(6);
    std::vector<pe_bitmap> bitmaps = sample(p);
    auto first = pe_write(bitmaps, GetParam());
    // Reversing also swaps the two languages of id 102, so both sort keys are put to the test.
    std::reverse(bitmaps.begin(), bitmaps.end());
    auto second = pe_write(bitmaps, GetParam());
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, *second);
    // The bitmaps are the same again, so only the kind can make the difference.
    auto other = pe_write(bitmaps, GetParam() == pe_kind::pe32 ? pe_kind::pe32_plus : pe_kind::pe32);
    ASSERT_TRUE(other);
    EXPECT_NE(*first, *other);
}

// What binutils links from the same BMP files holds the same resources, byte for byte.
TEST_P(pe_writer, the_mingw_linker_makes_the_same_resources_of_the_same_pictures)
{
    const pictures p(4);
    temp_dir dir;
    std::vector<std::pair<int, std::string>> files;
    std::vector<pe_bitmap> bitmaps;
    for (size_t i = 0; i < p.dibs.size(); ++i) {
        const std::string bmp = dir.file(std::to_string(i) + ".bmp");
        // A BMP file is a 14-byte file header followed by the DIB, so the DIB is copied in at
        // offset 14 and only the two letters of the signature are filled in.
        std::vector<uint8_t> file(14 + p.dibs[i].size(), 0);  // the file header's rest is not linked
        file[0] = 'B';
        file[1] = 'M';
        std::copy(p.dibs[i].begin(), p.dibs[i].end(), file.begin() + 14);
        write_file(bmp, file);
        // The ids are 101, 108, 115 and 122, with gaps between them; the same formula below gives
        // our own library the same ids.
        files.emplace_back(static_cast<int>(101 + i * 7), bmp);
        bitmaps.push_back({static_cast<uint16_t>(101 + i * 7), 0, p.dibs[i]});
    }
    const bool pe32 = GetParam() == pe_kind::pe32;
    link_tkx_files(dir.file("linked.tkx"), files, pe32);
    auto linked = pe_load(dir.file("linked.tkx"));
    // write_library uses the name lib.tkx, so the linked library beside it is not overwritten.
    auto ours = pe_load(write_library(dir, bitmaps, GetParam()));
    ASSERT_TRUE(linked && ours);
    ASSERT_EQ((*linked)->resources.size(), (*ours)->resources.size());
    // The two lists are compared place by place, so the order of the resources must agree too.
    for (size_t i = 0; i < (*ours)->resources.size(); ++i) {
        const pe_resource_info &a = (*linked)->resources[i], &b = (*ours)->resources[i];
        EXPECT_EQ(a.type.id, b.type.id);
        EXPECT_EQ(a.name.id, b.name.id);
        EXPECT_EQ(a.language.id, b.language.id);
        EXPECT_TRUE(std::ranges::equal(a.data, b.data)) << "resource " << i;
    }
}

// The lambda supplies the end of each test's name, in which gtest accepts only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(kinds, pe_writer, ::testing::Values(pe_kind::pe32, pe_kind::pe32_plus),
                         [](const auto& info) { return info.param == pe_kind::pe32 ? "pe32" : "pe32_plus"; });

TEST(pe_write, no_bitmaps_make_a_library_with_an_empty_tree)
{
    auto written = pe_write({});
    ASSERT_TRUE(written);
    auto parsed = pe_parse(*written);
    // An empty tree has to be a valid one for the reader, not an error.
    ASSERT_TRUE(parsed) << parsed.err().text();
    EXPECT_TRUE((*parsed)->resources.empty());
}

TEST(pe_write, what_no_loader_could_use_is_refused)
{
    // These bytes are no picture, yet no case expects a complaint about that: the refusals tested
    // here concern ids, languages and sizes.
    const std::vector<uint8_t> dib(64, 1);
    // The same 64 MiB under 33 ids pass the limit before any of it is copied.
    const std::vector<uint8_t> big(uint64_t{64} << 20, 0);
    // Together they come to 33 x 64 = 2112 MiB, a little over 2 GiB.
    std::vector<pe_bitmap> too_many;
    for (uint16_t id = 1; id <= 33; ++id)
        too_many.push_back({id, 0, big});
    // Each list has one fault. The repeated {5, 9} has another id between its two copies, so
    // comparing neighbours in the order given would not find it.
    const struct {
        std::vector<pe_bitmap> bitmaps;
        const char* why;
    } cases[] = {
        {{{0, 0, dib}}, "bitmap id 0 cannot be loaded by id"},
        {{{5, 9, dib}, {4, 0, dib}, {5, 9, dib}}, "the same resource and language twice"},
        {{{5, 0, dib}, {6, 0, {}}}, "empty resource"},
        {too_many, "the resources are too large for one library"},
    };
    for (const auto& c : cases) {
        auto written = pe_write(c.bitmaps, pe_kind::pe32);
        ASSERT_FALSE(written) << c.why;
        EXPECT_EQ(written.err().why, c.why);
        EXPECT_EQ(written.err().what, "Can't write the graphics library");
    }
}

} // namespace

namespace {

// Each char becomes one UTF-16 unit, which is right for ASCII names such as those used below.
std::u16string text16(const std::string& s)
{
    return std::u16string(s.begin(), s.end());
}

// Resources of any type and name, named ones included, as binutils links them and as we
// write them again from what our reader read: the same tree, in the same order.
TEST(pe_write_resources, named_types_and_names_go_as_the_linker_puts_them)
{
    start_allegro_headless(24);
    temp_dir dir;
    BITMAP* a = create_bitmap_ex(24, 2, 1);
    clear_to_color(a, makecol24(1, 2, 3));
    const std::string bmp = dir.file("a.bmp");
    ASSERT_EQ(save_bmp(bmp.c_str(), a, nullptr), 0);
    destroy_bitmap(a);
    int status = -1;
    // Names and numbers are mixed and unsorted, and all five resources come from one file, so only
    // their names, ids and languages tell them apart.
    run_command(shell_quoted(TARNMAP_LINK_TKX) + " " + dir.file("linked.tkx") + " tile=" + bmp + " 101=" + bmp +
                    " Zebra:1033=" + bmp + " ALPHA=" + bmp + " 7=" + bmp,
                &status);
    ASSERT_EQ(status, 0);
    auto linked = pe_load(dir.file("linked.tkx"));
    ASSERT_TRUE(linked);
    std::vector<pe_write_resource> resources;
    // A named entry carries its text and id 0, a numbered one its id and no text. The text is
    // looked up in the module that the name was read from.
    auto name_of = [&](const pe_resource_name& n) {
        return n.named ? pe_write_name{true, 0, text16(pe_name_text(**linked, n))} : pe_write_name{false, n.id, {}};
    };
    for (auto it = (*linked)->resources.rbegin(); it != (*linked)->resources.rend(); ++it)  // any order
        resources.push_back({name_of(it->type), name_of(it->name), static_cast<uint16_t>(it->language.id), it->data});
    // And a type of its own, named, beside the bitmaps.
    const std::vector<uint8_t> note = {'h', 'i'};
    // The type is named, but the resource under it has the plain id 1 and the neutral language.
    resources.push_back({{true, 0, u"NOTE"}, {false, 1, {}}, 0, note});
    auto written = pe_write_resources(resources);
    ASSERT_TRUE(written) << written.err().text();
    write_file(dir.file("ours.tkx"), *written);
    auto ours = pe_load(dir.file("ours.tkx"));
    ASSERT_TRUE(ours);
    EXPECT_EQ(run_command("wrestool -l " + shell_quoted(dir.file("ours.tkx"))), wrestool_listing(**ours));
    ASSERT_EQ((*ours)->resources.size(), (*linked)->resources.size() + 1);
    // Named entries come before numbered ones in a resource directory, so NOTE precedes the bitmap
    // type although it was added last.
    EXPECT_EQ(pe_name_text(**ours, (*ours)->resources[0].type), "NOTE");
    for (size_t i = 0; i < (*linked)->resources.size(); ++i) {
        // NOTE takes place 0 in our library, so the linker's resource i is our i + 1.
        const pe_resource_info &x = (*linked)->resources[i], &y = (*ours)->resources[i + 1];
        EXPECT_EQ(x.name.named, y.name.named) << i;
        EXPECT_EQ(pe_name_text(**linked, x.name), pe_name_text(**ours, y.name)) << i;
        EXPECT_EQ(x.name.id, y.name.id) << i;
        EXPECT_EQ(x.language.id, y.language.id) << i;
        EXPECT_TRUE(std::ranges::equal(x.data, y.data)) << i;
    }
    // A name given twice in another case is one name: the loader finds names in any case.
    resources.push_back({{true, 0, u"note"}, {false, 1, {}}, 0, note});
    auto twice = pe_write_resources(resources);
    ASSERT_FALSE(twice);
    EXPECT_EQ(twice.err().why, "the same resource and language twice");
}

} // namespace
