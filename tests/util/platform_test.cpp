// The system's calls behind util/platform.h, the same cases on Linux and under Wine:
// UTF-8 names reach the file system whole, new files are never opened over old ones, and
// a replacement swaps one file for the other.
#include "util/platform.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "tests/support/tkx_fixture.h"
#include "util/file_bytes.h"
#include "util/path_text.h"

namespace {

namespace platform = util::platform;

std::string read_back(const std::string& path)
{
    util::result<std::vector<uint8_t>> bytes = util::read_regular_file(path, 1 << 20);
    if (!bytes)
        return "<unreadable>";
    return std::string(bytes->begin(), bytes->end());
}

// std::errc{} for a call that did what it was asked, else the reason it gave.
template <typename T>
std::errc reason(const util::result<T>& r)
{
    return r ? std::errc{} : platform::errc_of(r.err());
}

void write_text(const std::string& path, const std::string& text)
{
    ASSERT_EQ(reason(platform::write_whole_file(path, text.data(), text.size())), std::errc{}) << path;
}

// The label becomes part of the test's name, so it keeps to ASCII letters, digits and underscores;
// folder and file hold the UTF-8 bytes under test.
struct named_case {
    const char* label;
    const char* folder;
    const char* file;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// named_case. Without it a failure would print the struct's raw bytes, which are only pointers.
void PrintTo(const named_case& c, std::ostream* os)
{
    *os << c.label;
}

class non_ascii_names : public testing::TestWithParam<named_case> {};

TEST_P(non_ascii_names, reach_the_file_system_whole)
{
    temp_dir dir;
    const std::string folder = dir.file(GetParam().folder);
    ASSERT_EQ(reason(platform::make_folder(folder)), std::errc{});
    EXPECT_EQ(reason(platform::make_folder(folder)), std::errc::file_exists);
    const std::string file = folder + "/" + GetParam().file;
    write_text(file, "bytes\r\n\x1a of a file");

    // Listed, looked at and read under the very name it was written as.
    EXPECT_EQ(platform::names_in(dir.path()), std::vector<std::string>{GetParam().folder});
    EXPECT_EQ(platform::names_in(folder), std::vector<std::string>{GetParam().file});
    EXPECT_EQ(platform::kind_of(folder).value(), platform::file_kind::folder);
    EXPECT_EQ(platform::kind_of(file).value(), platform::file_kind::regular);
    EXPECT_EQ(read_back(file), "bytes\r\n\x1a of a file");
    // std::filesystem sees the same names through the UTF-8 conversions.
    EXPECT_TRUE(std::filesystem::is_regular_file(util::path_of(file)));
    EXPECT_EQ(util::text_of(util::path_of(file).filename()), GetParam().file);

    EXPECT_EQ(reason(platform::remove_file(file)), std::errc{});
    // Nothing there is an answer, not a failure.
    EXPECT_EQ(platform::kind_of(file).value(), platform::file_kind::missing);
    const util::result<void> again = platform::remove_file(file);
    ASSERT_FALSE(again);
    EXPECT_EQ(platform::errc_of(again.err()), std::errc::no_such_file_or_directory);
    EXPECT_EQ(again.err().what, std::strerror(ENOENT));
}

// The last case uses four-byte UTF-8 sequences, which become surrogate pairs in the UTF-16 names
// of Windows; a conversion that handles one unit per character would break there.
INSTANTIATE_TEST_SUITE_P(names, non_ascii_names,
                         testing::Values(named_case{"ascii", "World", "map.tkz"},
                                         named_case{"umlauts", "Welt \xC3\xA4\xC3\xB6\xC3\xBC", "Bild \xC3\xA4.png"},
                                         named_case{"greek_and_cjk", "\xCE\xBA\xCF\x8C\xCF\x83\xCE\xBC\xCE\xBF\xCF\x82",
                                                    "\xE5\x9C\xB0\xE5\x9B\xB3.tkz"},
                                         named_case{"outside_the_bmp", "\xF0\x9F\x97\xBA", "\xF0\x9F\x8C\x8D.bmp"}),
                         [](const testing::TestParamInfo<named_case>& info) { return info.param.label; });

TEST(create_new_file, refuses_a_file_that_exists_and_leaves_it_as_it_was)
{
    temp_dir dir;
    const std::string path = dir.file("taken");
    write_text(path, "older");
    errno = 0;
    EXPECT_EQ(platform::create_new_file(path), nullptr);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(read_back(path), "older");

    FILE* fresh = platform::create_new_file(dir.file("fresh"));
    ASSERT_NE(fresh, nullptr);
    // Bytes go out unchanged, newline and all, and reach the disk before the close.
    ASSERT_EQ(std::fwrite("a\nb", 1, 3, fresh), 3u);
    ASSERT_EQ(std::fflush(fresh), 0);
    EXPECT_EQ(reason(platform::flush_to_disk(fresh)), std::errc{});
    ASSERT_EQ(std::fclose(fresh), 0);
    EXPECT_EQ(read_back(dir.file("fresh")), "a\nb");
}

TEST(replace_file, puts_the_new_file_in_the_older_ones_place)
{
    temp_dir dir;
    write_text(dir.file("target"), "older and longer");
    write_text(dir.file("new"), "new");
    EXPECT_EQ(reason(platform::replace_file(dir.file("new"), dir.file("target"))), std::errc{});
    EXPECT_EQ(read_back(dir.file("target")), "new");
    EXPECT_EQ(platform::names_in(dir.path()), std::vector<std::string>{"target"});
    // Into a missing file's place too; from a missing file it fails and changes nothing.
    write_text(dir.file("second"), "second");
    EXPECT_EQ(reason(platform::replace_file(dir.file("second"), dir.file("later"))), std::errc{});
    EXPECT_EQ(read_back(dir.file("later")), "second");
    EXPECT_EQ(reason(platform::replace_file(dir.file("gone"), dir.file("target"))),
              std::errc::no_such_file_or_directory);
    EXPECT_EQ(read_back(dir.file("target")), "new");
}

TEST(make_unique_folder, makes_a_new_folder_each_time_under_the_prefix)
{
    temp_dir dir;
    std::set<std::string> made;
    for (int i = 0; i < 20; ++i) {
        const util::result<std::string> folder = platform::make_unique_folder(dir.file("page.tmp-"));
        ASSERT_TRUE(folder) << folder.err().text();
        const std::string path = *folder;
        EXPECT_EQ(path.compare(0, dir.file("page.tmp-").size(), dir.file("page.tmp-")), 0) << path;
        EXPECT_EQ(path.size(), dir.file("page.tmp-").size() + 6) << path;
        EXPECT_EQ(platform::kind_of(path).value(), platform::file_kind::folder);
        made.insert(path);
    }
    EXPECT_EQ(made.size(), 20u);
    EXPECT_EQ(reason(platform::make_unique_folder(dir.file("no such folder/x-"))),
              std::errc::no_such_file_or_directory);
}

TEST(process_alive, knows_this_process_and_no_process_zero)
{
    EXPECT_GT(platform::process_id(), 0);
    EXPECT_TRUE(platform::process_alive(platform::process_id()));
    // POSIX kill takes 0 for the caller's own process group and a negative number for another
    // group, so ids like these must be ruled out before such a call could answer for a single
    // process.
    EXPECT_FALSE(platform::process_alive(0));
    EXPECT_FALSE(platform::process_alive(-5));
}

} // namespace
