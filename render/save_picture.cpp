#include "render/save_picture.h"

#include <cerrno>
#include <cstring>

#include "render/bmp_writer.h"
#include "util/safe_output.h"

namespace {

std::string reason(int error)
{
    // write_bmp refuses a picture whose sizes do not fit the BMP header without any errno.
    return error != 0 ? std::strerror(error) : "the picture is too large for a BMP file";
}

} // namespace

std::string save_picture(const std::string& path, gfx::image_view bmp, const gfx::pixel_format& format)
{
    util::result<std::unique_ptr<util::output_file>> out = util::output_file::open(path);
    if (!out)
        return out.err().what;
    errno = 0;
    if (!write_bmp((*out)->stream(), bmp, format))
        return (*out)->failure(reason(errno)).what; // the temporary goes with the output
    util::result<void> done = (*out)->commit();
    return done ? std::string() : done.err().what;
}
