// tarnmap-convert against hostile TMX files: each one ends with a correct map or a clear
// message and status 1, quickly and in bounded memory, and writes nothing when it fails.
// The files are generated; each case's bound goes in its assertion's reason, and the
// program runs under a 1 GiB address-space limit where no sanitizer needs more.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <zlib.h>

#include "tests/support/test_support.h"
#include "tests/support/tkx_fixture.h"
#include "map/map_writer.h"
#include "util/base64.h"

namespace fs = std::filesystem;

namespace {

const std::string convert_tool = TARNMAP_CONVERT;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool memory_limited = false;  // the sanitizers reserve terabytes of address space
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool memory_limited = false;
#else
constexpr bool memory_limited = true;
#endif
#else
constexpr bool memory_limited = true;
#endif

struct outcome {
    int status;
    std::string output;
};

// Runs the import of in to dir/out.tkz; a hang ends at 120 s as status 124, not as a stuck suite.
outcome import(const temp_dir& dir, const std::string& in)
{
    std::string limit = memory_limited ? "ulimit -v 1048576; " : "";
    int status = 0;
    std::string output = run_command(limit + "cd " + shell_quoted(dir.path()) + " && timeout 120 " +
                                         shell_quoted(convert_tool) + " " + shell_quoted(in) + " out.tkz 2>&1",
                                     &status);
    return {status, output};
}

void write_text(const std::string& path, const std::string& text)
{
    std::ofstream out(path, std::ios::binary);
    out << text;
    ASSERT_TRUE(out.good()) << path;
}

std::string map_head(int w, int h, const std::string& extra = "")
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<map version=\"1.8\" orientation=\"isometric\" width=\"" +
           std::to_string(w) + "\" height=\"" + std::to_string(h) +
           "\" tilewidth=\"64\" tileheight=\"32\" infinite=\"0\"" + extra + ">\n";
}

// The tileset of library 3 (layers 0 and 6, and the fill), inline, at firstgid 1.
const std::string library_3 = "<tileset firstgid=\"1\" name=\"gfx003\"><properties><property name=\"library\" "
                              "type=\"int\" value=\"3\"/></properties></tileset>\n";

std::string csv_layer(const std::string& name, int w, int h, int gid)
{
    std::string text = "<layer name=\"" + name + "\" width=\"" + std::to_string(w) + "\" height=\"" +
                       std::to_string(h) + "\"><properties><property name=\"layer\" type=\"int\" value=\"0\"/>"
                       "</properties><data encoding=\"csv\">";
    for (int i = 0; i < w * h; ++i) {
        if (i)
            text += ',';
        text += std::to_string(gid);
    }
    return text + "</data></layer>\n";
}

void expect_refused(const outcome& o, const std::string& message, const std::string& bound)
{
    EXPECT_EQ(o.status, 1) << bound << "\n" << o.output;
    EXPECT_NE(o.output.find(message), std::string::npos) << o.output;
}

class tmx_hostile : public ::testing::Test {
protected:
    temp_dir dir;
    void TearDown() override
    {
        if (HasFailure())
            return;
        // Nothing half-written beside the output either way.
        for (const auto& e : fs::directory_iterator(dir.path()))
            EXPECT_EQ(e.path().filename().string().find(".tarnmap-tmp-"), std::string::npos) << e.path();
    }
};

TEST_F(tmx_hostile, GroupsNestedTwentyThousandDeepAreWalkedWithoutRecursion)
{
    std::string text = map_head(3, 2) + library_3;
    for (int i = 0; i < 20000; ++i)
        text += "<group>";
    text += csv_layer("layer 0", 3, 2, 2);
    for (int i = 0; i < 20000; ++i)
        text += "</group>";
    write_text(dir.file("deep.tmx"), text + "</map>\n");
    outcome o = import(dir, "deep.tmx");
    ASSERT_EQ(o.status, 0) << "the layer walk overflowed the stack from about 8,500 levels\n" << o.output;
    EXPECT_TRUE(fs::exists(dir.file("out.tkz")));
}

TEST_F(tmx_hostile, AFifoAsTheMapOrItsTilesetIsRefusedAtOnce)
{
    ASSERT_EQ(mkfifo(dir.file("pipe.tmx").c_str(), 0600), 0);
    expect_refused(import(dir, "pipe.tmx"), "pipe.tmx is not a regular file; a FIFO or a device is not read",
                   "opening a FIFO with no writer blocked forever");
    ASSERT_EQ(mkfifo(dir.file("pipe.tsx").c_str(), 0600), 0);
    write_text(dir.file("named.tmx"), map_head(2, 2) + "<tileset firstgid=\"1\" source=\"pipe.tsx\"/>\n</map>\n");
    expect_refused(import(dir, "named.tmx"), "pipe.tsx is not a regular file",
                   "opening a FIFO with no writer blocked forever");
    EXPECT_FALSE(fs::exists(dir.file("out.tkz")));
}

TEST_F(tmx_hostile, AFolderIsNamedAsAFolder)
{
    fs::create_directory(dir.file("folder.tmx"));
    outcome o = import(dir, "folder.tmx");
    expect_refused(o, "folder.tmx is a folder, not a file", "it said \"Could not allocate memory\"");
    EXPECT_EQ(o.output.find("allocate"), std::string::npos) << o.output;
}

// Sparse files: their size costs no disk, and must cost no memory either.
TEST_F(tmx_hostile, HugeFilesAreRefusedBeforeTheyAreRead)
{
    const std::string big = dir.file("big.tmx");
    write_text(big, map_head(2, 2));
    ASSERT_EQ(truncate(big.c_str(), 5ll << 30), 0);
    expect_refused(import(dir, "big.tmx"), "big.tmx is larger than 128 MiB",
                   "a 5 GiB file was read whole (5.2 GB resident) before \"malformed XML\"");

    write_text(dir.file("t.tsx"), "<tileset name=\"x\">");
    ASSERT_EQ(truncate(dir.file("t.tsx").c_str(), 1ll << 30), 0);
    write_text(dir.file("named.tmx"), map_head(2, 2) + "<tileset firstgid=\"1\" source=\"t.tsx\"/>\n</map>\n");
    expect_refused(import(dir, "named.tmx"), "t.tsx is larger than 32 MiB", "a tileset file is read whole");

    // Small in bytes, but a tree of millions of nodes.
    std::string many = map_head(2, 2);
    for (int i = 0; i < 3'100'000; ++i)
        many += "<a/>";
    write_text(dir.file("many.tmx"), many + "</map>\n");
    expect_refused(import(dir, "many.tmx"), "holds more XML elements or attributes than any map's export",
                   "the parsed tree of a file is bounded");
    EXPECT_FALSE(fs::exists(dir.file("out.tkz")));
}

// The map saved in the property tkz is checked as every program checks a map before the
// import writes it: more than the largest map is refused, naming the property, and so is
// an edit whose map, with the bytes the property holds past its end, would be larger.
// The older output is kept.
TEST_F(tmx_hostile, ASavedMapNoProgramWouldReadIsRefused)
{
    map_data small;
    small.max_x = small.max_y = 1;
    const util::result<std::vector<uint8_t>> original = write_map(small);
    ASSERT_TRUE(original);
    auto padded = [&](size_t size) {
        std::vector<uint8_t> bytes = *original;
        bytes.resize(size, 0);
        return util::base64_encode(bytes);
    };
    auto tmx = [&](const std::string& tkz, int gid) {
        return map_head(2, 2) + "<properties><property name=\"tkz\" value=\"" + tkz + "\"/></properties>\n" +
               library_3 + csv_layer("L0", 2, 2, gid) + "</map>\n";
    };
    struct saved {
        const char* name;
        std::string tmx;
        std::string message;
    };
    const std::string limit = std::to_string(map_max_file_size);
    const saved cases[] = {
        {"three_megabytes_more", tmx(padded(original->size() + 3'000'000), 0),
         "its property tkz holds a file of " + std::to_string(original->size() + 3'000'000) +
             " bytes, and no map is larger than " + limit},
        {"one_byte_more", tmx(padded(map_max_file_size + 1), 0),
         "its property tkz holds a file of " + std::to_string(map_max_file_size + 1) +
             " bytes, and no map is larger than " + limit},
        {"edited_past_the_largest", tmx(padded(map_max_file_size), 2),
         "with what its property tkz holds, it would take "},
        {"no_map", tmx(util::base64_encode(std::vector<uint8_t>(100, 'x')), 0), "its property tkz holds no map file"},
        {"no_base64", tmx("%%%", 0), "its property tkz holds no map file"},
    };
    for (const saved& c : cases) {
        SCOPED_TRACE(c.name);
        write_text(dir.file("out.tkz"), "older");
        write_text(dir.file("in.tmx"), c.tmx);
        expect_refused(import(dir, "in.tmx"), "Cannot convert in.tmx\n" + c.message,
                       "a map every program refuses (\"it is too big\") replaced the older one");
        EXPECT_TRUE(file_text(dir.file("out.tkz")) == "older") << "the older output was replaced";
    }
    // At the largest size and unchanged, the saved map is taken as it is.
    write_text(dir.file("in.tmx"), tmx(padded(map_max_file_size), 0));
    const outcome whole = import(dir, "in.tmx");
    EXPECT_EQ(whole.status, 0) << whole.output;
    EXPECT_EQ(fs::file_size(dir.file("out.tkz")), map_max_file_size);
}

// The map written is never the TMX it is read from, whatever link names it.
TEST_F(tmx_hostile, AnOutputThatIsTheTmxIsRefused)
{
    const std::string text = map_head(2, 2) + library_3 + csv_layer("L0", 2, 2, 1) + "</map>\n";
    write_text(dir.file("in.tmx"), text);
    fs::create_symlink("in.tmx", dir.file("out.tkz"));
    expect_refused(import(dir, "in.tmx"), "Can't save out.tkz: it is the Tiled map in.tmx, which this run reads",
                   "the TMX was replaced by a map");
    EXPECT_EQ(file_text(dir.file("in.tmx")), text);
    // Nor a tileset file it reads.
    const std::string tileset = "<tileset name=\"gfx003\"><properties><property name=\"library\" type=\"int\" "
                                "value=\"3\"/></properties></tileset>\n";
    write_text(dir.file("gfx003.tsx"), tileset);
    write_text(dir.file("named.tmx"), map_head(2, 2) + "<tileset firstgid=\"1\" source=\"gfx003.tsx\"/>\n" +
                                          csv_layer("L0", 2, 2, 1) + "</map>\n");
    fs::remove(dir.file("out.tkz"));
    fs::create_hard_link(dir.file("gfx003.tsx"), dir.file("out.tkz"));
    const outcome o = import(dir, "named.tmx");
    expect_refused(o, "Can't save out.tkz: it is the tileset ", "the tileset was replaced by a map");
    EXPECT_NE(o.output.find("gfx003.tsx, which this run reads"), std::string::npos) << o.output;
    EXPECT_EQ(file_text(dir.file("gfx003.tsx")), tileset);
}

TEST_F(tmx_hostile, ATilesetNamedFiveThousandTimesIsReadOnce)
{
    // 10 MB: a library tileset with a long property, as big as a tileset of every tile.
    write_text(dir.file("big.tsx"), "<?xml version=\"1.0\"?>\n<tileset name=\"gfx003\"><properties><property "
                                    "name=\"library\" type=\"int\" value=\"3\"/><property name=\"note\" value=\"" +
                                        std::string(10 << 20, 'x') + "\"/></properties></tileset>\n");
    std::string text = map_head(4, 4);
    for (int k = 0; k < 5000; ++k)
        text += "<tileset firstgid=\"" + std::to_string(1 + k * 70000) + "\" source=\"big.tsx\"/>\n";
    write_text(dir.file("many-tilesets.tmx"), text + csv_layer("layer 0", 4, 4, 2) + "</map>\n");
    outcome o = import(dir, "many-tilesets.tmx");
    ASSERT_EQ(o.status, 0) << "each tileset was read and parsed again: 40 s\n" << o.output;
}

TEST_F(tmx_hostile, ALongLayerNameCostsNothingPerCell)
{
    const std::string name(10 << 20, 'n');
    // 252 x 252: the most rows, and the most tiles in a row, a map file holds.
    write_text(dir.file("long-name.tmx"), map_head(252, 252) + library_3 + csv_layer(name, 252, 252, 2) + "</map>\n");
    outcome o = import(dir, "long-name.tmx");
    ASSERT_EQ(o.status, 0) << "the name was copied into a message for each of the 65,025 cells of a full map: 44 s\n"
                           << o.output.substr(0, 300);
}

TEST_F(tmx_hostile, TwentyThousandLayersAreRefused)
{
    // A whole empty layer deflates to a few hundred bytes, and inflates to 260 KB again.
    std::vector<uint8_t> zeros(255 * 255 * 4, 0);
    std::vector<uint8_t> packed(compressBound(static_cast<uLong>(zeros.size())));
    uLongf packed_size = static_cast<uLongf>(packed.size());
    ASSERT_EQ(compress2(packed.data(), &packed_size, zeros.data(), static_cast<uLong>(zeros.size()), 9), Z_OK);
    packed.resize(packed_size);
    const std::string layer = "<layer name=\"l\" width=\"255\" height=\"255\"><data encoding=\"base64\" "
                              "compression=\"zlib\">" + util::base64_encode(packed) + "</data></layer>\n";
    std::string text = map_head(255, 255);
    for (int i = 0; i < 20000; ++i)
        text += layer;
    write_text(dir.file("layers.tmx"), text + "</map>\n");
    outcome o = import(dir, "layers.tmx");
    expect_refused(o, "it holds more than 256 layers", "20,000 tiny zlib layers took 19 s");
    EXPECT_FALSE(fs::exists(dir.file("out.tkz")));
}

// Numbers that are not plain integers in range are refused by the attribute's name.
struct loose_case {
    const char* label;
    std::string body;
    const char* message;
};

class tmx_loose_numbers : public ::testing::TestWithParam<loose_case> {};

TEST_P(tmx_loose_numbers, AreRefusedNamingTheAttribute)
{
    temp_dir dir;
    const loose_case& c = GetParam();
    write_text(dir.file("loose.tmx"), c.body);
    outcome o = import(dir, "loose.tmx");
    expect_refused(o, c.message, "it exited 0 with an output");
    EXPECT_FALSE(fs::exists(dir.file("out.tkz")));
}

const std::string object_group =
    "<objectgroup name=\"o\"><object id=\"1\" gid=\"2\" x=\"48abc\" y=\"16\"><properties><property name=\"layer\" "
    "type=\"int\" value=\"0\"/></properties></object></objectgroup>\n";

INSTANTIATE_TEST_SUITE_P(
    attributes, tmx_loose_numbers,
    ::testing::Values(
        loose_case{"width_in_exponent_form",
                   "<map orientation=\"isometric\" width=\"1.9e2\" height=\"4\" infinite=\"0\"></map>",
                   "the map has width=\"1.9e2\", which is no whole number"},
        loose_case{"height_beyond_any_number",
                   "<map orientation=\"isometric\" width=\"4\" height=\"1e308\" infinite=\"0\"></map>",
                   "the map has height=\"1e308\", which is no whole number"},
        loose_case{"infinite_with_text_after", "<map width=\"4\" height=\"4\" infinite=\"0x\"></map>",
                   "the map has infinite=\"0x\", which is no whole number from 0 to 1"},
        loose_case{"library_beyond_32_bits",
                   map_head(2, 2) +
                       "<tileset firstgid=\"1\" name=\"t\"><properties><property name=\"library\" type=\"int\" "
                       "value=\"4294967299\"/></properties></tileset></map>",
                   "tileset \"t\" has the library property \"4294967299\", which is no graphics library number"},
        loose_case{"firstgid_with_text_after", map_head(2, 2) + "<tileset firstgid=\"1x\" name=\"t\"/></map>",
                   "tileset \"t\" has firstgid=\"1x\", which is no whole number from 1 to 4294967295"},
        loose_case{"object_x_with_text_after", map_head(2, 2) + library_3 + object_group + "</map>",
                   "object 1 of \"o\" has x=\"48abc\" y=\"16\", which is no position"},
        loose_case{"object_gid_with_text_after",
                   map_head(2, 2) + library_3 +
                       "<objectgroup name=\"o\"><object id=\"1\" gid=\"2z\" x=\"48\" y=\"16\"/></objectgroup></map>",
                   "object 1 of \"o\" has gid=\"2z\", which is no tile number"},
        loose_case{"xml_tile_gid_with_text_after",
                   map_head(1, 1) + library_3 +
                       "<layer name=\"layer 0\" width=\"1\" height=\"1\"><data><tile gid=\"2.5\"/></data></layer></map>",
                   "a tile of tile layer \"layer 0\" has gid=\"2.5\", which is no whole number"}),
    [](const ::testing::TestParamInfo<loose_case>& info) { return std::string(info.param.label); });

} // namespace
