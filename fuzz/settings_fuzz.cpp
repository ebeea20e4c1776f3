// Any bytes as tarnmap.ini: checked, read by our own reader and range-checked, never
// hanging or reading outside them. Whatever is accepted must read as Allegro's own
// configuration reader reads it, which stays here as the reference: every integer key the
// older viewer read, every text and yes/no key, and the two newer keys wherever they hold
// a number both readers take.
#include <allegro.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "app/common/settings.h"
#include "util/ini_text.h"

namespace {

// What the text keys read back as when presence is asked through Allegro's listing,
// which is quadratic but is the reference for the one-pass scan.
std::string reference_text(const char* key, const char* fallback)
{
    if (const char* text = get_config_string(config_section, key, nullptr))
        return text;
    const char** names = nullptr;
    int count = list_config_entries(config_section, &names);
    bool found = false;
    for (int i = 0; i < count && !found; ++i)
        found = names[i] && std::strcmp(names[i], key) == 0;
    free_config_entries(&names);
    return found ? std::string() : std::string(fallback);
}

void check(bool same)
{
    if (!same)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0)
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    util::result<util::ini_text> ini = settings_text(text, "fuzz.ini");
    if (!ini)
        return 0;
    if (auto loaded = load_settings(*ini); loaded && !check_settings(*loaded))
        std::abort();
    const settings_t settings = read_settings(*ini);
    const settings_t defaults;

    // Allegro reads the text as ours does once a byte order mark is skipped; it would take
    // the mark for part of the first line.
    const std::string after_mark(util::without_bom(text));
    set_config_data(after_mark.data(), static_cast<int>(after_mark.size()));

    for (const setting_row& row : settings_table()) {
        const std::string value = setting_text(settings, row);
        const int fallback = std::atoi(setting_text(defaults, row).c_str());
        auto it = settings.written.find(row.key);
        if (row.kind == setting_kind::allegro_number) {
            check(value == std::to_string(get_config_int(config_section, row.key, fallback)));
            // The text shown in a message is the one Allegro hands back.
            const char* written = get_config_string(config_section, row.key, nullptr);
            check(written ? it != settings.written.end() && it->second == written : it == settings.written.end());
        } else if (row.kind == setting_kind::decimal_number) {
            // A plain decimal number means the same to both readers.
            if (it == settings.written.end()) {
                check(value == setting_text(defaults, row) &&
                      value == std::to_string(get_config_int(config_section, row.key, fallback)));
                continue;
            }
            std::optional<long long> v = util::plain_decimal(it->second);
            if (v && *v >= -2147483647 - 1 && *v <= 2147483647)
                check(value == std::to_string(get_config_int(config_section, row.key, fallback)));
        } else if (size <= 4096) {
            // The listing is quadratic; small inputs keep the reference quick.
            const std::string reference = reference_text(row.key, row.fallback);
            if (row.kind == setting_kind::yes_no)
                check(value == (reference == "yes" ? "yes" : "no"));
            else
                check(value == reference);
        }
    }
    return 0;
}
