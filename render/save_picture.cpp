#include "render/save_picture.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "render/bmp_writer.h"
#include "util/text.h"

namespace {

// mkstemp makes the file private; the picture gets the mode a plain fopen would give it.
void give_usual_mode(int fd)
{
    const mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
}

std::string reason(int error)
{
    // write_bmp refuses a picture whose sizes do not fit the BMP header without any errno.
    return error != 0 ? std::strerror(error) : "the picture is too large for a BMP file";
}

} // namespace

std::string save_picture(const std::string& path, BITMAP* bmp, const RGB* palette)
{
    // Beside the target, so that the rename stays on one file system and swaps the
    // older picture for the new one in a single step.
    std::string temporary = path + ".tmp-XXXXXX";
    const int fd = mkstemp(temporary.data());
    if (fd < 0)
        return format_text("Can't save %s: %s", path.c_str(), std::strerror(errno));
    give_usual_mode(fd);
    FILE* out = fdopen(fd, "wb");
    if (!out) {
        const int error = errno;
        close(fd);
        unlink(temporary.c_str());
        return format_text("Can't save %s: %s", path.c_str(), std::strerror(error));
    }

    errno = 0;
    // Only a picture that is wholly on the disk may take the older one's place.
    bool ok = write_bmp(out, bmp, palette) && fsync(fileno(out)) == 0;
    int error = errno;
    if (std::fclose(out) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (ok && std::rename(temporary.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        unlink(temporary.c_str());
        return format_text("Can't save %s: %s", path.c_str(), reason(error).c_str());
    }
    return std::string();
}
