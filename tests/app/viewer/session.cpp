// The real viewer in its own Xvfb server, driven with xdotool and looked at with ImageMagick.
// Run as: viewer_test DEPTH [gtest options], DEPTH being the server's 16 or 24 bits.
#include "tests/app/viewer/session.h"

int server_depth = 24;
std::string display;

namespace {

// Xvfb picks a free display number itself and reports it on a pipe. Without -noreset it
// starts over whenever its last client leaves, and a viewer started in that moment finds
// no server: Allegro fails to start and the window never comes.
class xvfb_server : public testing::Environment {
public:
    void SetUp() override
    {
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_ = fork();
        ASSERT_GE(pid_, 0);
        if (pid_ == 0) {
            close(fds[0]);
            std::string fd = std::to_string(fds[1]);
            std::string screen = "1024x768x" + std::to_string(server_depth);
            freopen("/dev/null", "w", stderr);
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                   "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string number;
        char ch;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n')
            number += ch;
        close(fds[0]);
        ASSERT_FALSE(number.empty()) << "Xvfb did not start";
        display = ":" + number;
        setenv("DISPLAY", display.c_str(), 1);
        tile_libraries();
    }
    void TearDown() override
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};


} // namespace

bool eventually(const std::function<bool()>& condition, double seconds)
{
    auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return condition();
}

void xdotool(const std::string& args)
{
    int status = 0;
    run_command("xdotool " + args, &status);
    ASSERT_EQ(status, 0) << "xdotool " << args;
}

// Key names as xdotool knows them; held long enough for logic ticks to see them.
void hold_key(const std::string& name, int ms)
{
    xdotool("keydown " + name);
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    xdotool("keyup " + name);
}

// The world most tests look at: 1024 x 640, centred at (112, 128) in an 800 x 384 view.
std::vector<uint8_t> world_map()
{
    return map_bytes(12, 10, fill_id,
                     {{0, 2, 3, ground_id}, {0, 5, 5, ground_id}, {1, 4, 2, 1}, {1, 8, 8, 1}, {2, 3, 7, 1},
                      {3, 6, 1, 1}, {4, 9, 4, 2}, {5, 7, 6, 1}, {5, 1, 1, 1}, {6, 10, 9, ground_id}});
}

// The same size with other tiles, for the reload.
std::vector<uint8_t> changed_world_map()
{
    return map_bytes(12, 10, fill_id, {{0, 6, 6, ground_id}, {4, 2, 2, 2}, {5, 11, 3, 1}});
}

// Another size, for the open command: 960 x 608, centred at (80, 112).
std::vector<uint8_t> other_map()
{
    return map_bytes(14, 6, ground_id, {{1, 3, 3, 1}, {5, 10, 2, 1}});
}

// Candidate positions along one axis, in whole steps from a start.
std::vector<std::pair<int, int>> steps_from(int x, int y, int dx, int dy, int count)
{
    std::vector<std::pair<int, int>> out;
    for (int k = 1; k <= count; ++k)
        out.push_back({x + k * dx, y + k * dy});
    return out;
}

// Pixels of a w x h window of the screenshot at (sx, sy) unlike expected from (ex, ey),
// compared in the bits a pixel of the server keeps: a 16-bit server holds 5, 6 and 5.
long differences_at_server_depth(const rgb_picture& shot, int sx, int sy, const rgb_picture& expected, int ex, int ey,
                                 int w, int h, gfx::rect skip)
{
    const int shift[3] = {server_depth == 16 ? 3 : 0, server_depth == 16 ? 2 : 0, server_depth == 16 ? 3 : 0};
    long n = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x >= skip.x && x < skip.x + skip.w && y >= skip.y && y < skip.y + skip.h)
                continue;
            const uint32_t a = shot.at(sx + x, sy + y), b = expected.at(ex + x, ey + y);
            for (int c = 0; c < 3; ++c) {
                const int bits = 16 - 8 * c;
                if ((((a >> bits) & 0xFF) >> shift[c]) != (((b >> bits) & 0xFF) >> shift[c])) {
                    ++n;
                    break;
                }
            }
        }
    return n;
}


int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc > 1)
        server_depth = std::atoi(argv[1]);
    testing::AddGlobalTestEnvironment(new xvfb_server);
    return RUN_ALL_TESTS();
}
