#include "utils/Config.h"

#include <unistd.h>

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <vector>

#include "utils/Ini/IniParser.h"

// Read once while the library is loaded; never modified, so never written back.
xini_file_t config_ini("./config.ini");

namespace {

// The run log is not open while the library loads: load-time complaints go to
// standard error, one line each.
void LoadComplaint(const std::string& text) {
    std::fprintf(stderr, "config.ini: %s\n", text.c_str());
}

std::string WorkingDirectory() {
    std::vector<char> buf(PATH_MAX);
    return getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string("?");
}

// A file that is there but is no readable text (a FIFO, a device, a
// directory, too large) is read as no file, and said so. No file at all is
// said too: a host that enters its scene folder only after loading the
// library would otherwise run on settings that all read 0.
const bool g_configOpenReported = [] {
    if (!config_ini.open_error().empty())
        LoadComplaint(config_ini.path() + " not read: " + config_ini.open_error());
    else if (!config_ini.missing_reason().empty())
        LoadComplaint("no " + config_ini.path() + " in the working directory " + WorkingDirectory() + " (" +
                      config_ini.missing_reason() + "): every setting reads 0 or empty");
    return true;
}();

// A value is repeated in a line only up to this many characters: a line must
// stay one line of a log, whatever the file holds.
constexpr size_t kValueShown = 40;

std::string Quoted(const std::string& text) {
    if (text.size() <= kValueShown) return "\"" + text + "\"";
    return "\"" + text.substr(0, kValueShown) + "...\" (" + std::to_string(text.size()) + " characters)";
}

const char* Why(xini_keyvalue_t::number_status status) {
    switch (status) {
    case xini_keyvalue_t::number_status::not_a_number: return "is not a finite number";
    case xini_keyvalue_t::number_status::out_of_range: return "is out of range";
    default: return nullptr;
    }
}

// Six significant digits, fixed or exponent form, no trailing zeros: "%g"
// without depending on the process locale.
std::string FloatText(float value) {
    char text[64];
    const auto res = std::to_chars(text, text + sizeof(text), value, std::chars_format::general, 6);
    return std::string(text, res.ptr);
}

// A real number outside the int range has no int value: store 0 as for an
// unreadable one.
int TruncateToInt(float value) {
    if (!std::isfinite(value) || value <= -2147483904.0f || value >= 2147483648.0f) return 0;
    return static_cast<int>(value);
}

}  // namespace

const Config* Config::Get() {
    // Filled before it is published; concurrent first callers wait.
    static const Config* const instance = [] {
        auto* cfg = new Config();
        cfg->Load();
        return cfg;
    }();
    return instance;
}

void Config::Unreadable(const std::string& section, const std::string& key, const std::string& text,
                        const char* why) {
    LoadComplaint("[" + section + "] " + key + " = " + Quoted(text) + " " + why + ", read as 0");
    m_unreadable.emplace(key, key + " = " + Quoted(text));
}

std::string Config::FirstUnreadable(std::initializer_list<const char*> keys) const {
    for (const char* key : keys) {
        const auto it = m_unreadable.find(key);
        if (it != m_unreadable.end()) return it->second;
    }
    return std::string();
}

// The number is kept, as formatted input keeps it, but a value such as
// "1520,3" or "0x1p3" is seldom what was meant: say what was taken.
void Config::RestIgnored(const std::string& section, const std::string& key, const std::string& text,
                         const std::string& taken) {
    LoadComplaint("[" + section + "] " + key + " = " + Quoted(text) + " is read as " + taken +
                  ", the text after it ignored");
}

int Config::GetInt(std::string section, std::string key) {
    const xini_keyvalue_t& kv = config_ini[section][key];
    xini_keyvalue_t::number_status status;
    const int value = kv.parse_int_value(&status);
    if (const char* why = Why(status)) Unreadable(section, key, kv.value(), why);
    if (status == xini_keyvalue_t::number_status::with_rest) RestIgnored(section, key, kv.value(), std::to_string(value));
    m_strLoadText += key + ": " + std::to_string(value) + "\n";
    return value;
}

float Config::GetFloat(std::string section, std::string key) {
    const xini_keyvalue_t& kv = config_ini[section][key];
    xini_keyvalue_t::number_status status;
    const float value = kv.parse_float_value(&status);
    if (const char* why = Why(status)) Unreadable(section, key, kv.value(), why);
    if (status == xini_keyvalue_t::number_status::with_rest) RestIgnored(section, key, kv.value(), FloatText(value));
    m_strLoadText += key + ": " + FloatText(value) + "\n";
    return value;
}

std::string Config::GetString(std::string section, std::string key) {
    std::string value = static_cast<const char*>(config_ini[section][key]);
    m_strLoadText += key + ": " + value + "\n";
    return value;
}

std::string Config::GetLoadText() const {
    return m_strLoadText;
}

void Config::Load() {
    w = GetInt("2D", "w");
    const float hReal = GetFloat("2D", "h");
    h = TruncateToInt(hReal);
    if (static_cast<double>(h) != std::trunc(static_cast<double>(hReal)))
        Unreadable("2D", "h", config_ini["2D"]["h"].value(), "is out of range");
    fx = GetFloat("2D", "fx");
    fy = GetFloat("2D", "fy");
    cx = GetFloat("2D", "cx");
    cy = GetFloat("2D", "cy");
    k1 = GetFloat("2D", "k1");
    k2 = GetFloat("2D", "k2");
    p1 = GetFloat("2D", "p1");
    p2 = GetFloat("2D", "p2");
    k3 = GetFloat("2D", "k3");
    yolo_label = GetInt("2D", "yolo_label");
    yolo_prob = GetFloat("2D", "yolo_prob");
    yolo_modol_path = GetString("2D", "yolo_modol_path");
    save_image = GetString("2D", "save_image");
    roi_y_offset = GetInt("2D", "roi_y_offset");
    edge_min_line_len = GetInt("2D", "edge_min_line_len");
    edge_max_line_gap = GetInt("2D", "edge_max_line_gap");
    edge_min_angle_th = GetInt("2D", "edge_min_angle_th");
    kk = GetFloat("2D", "kk");

    r = GetFloat("3D", "r");
    p = GetFloat("3D", "p");
    y = GetFloat("3D", "y");
    tx = GetFloat("3D", "tx");
    ty = GetFloat("3D", "ty");
    tz = GetFloat("3D", "tz");
    dminx = GetFloat("3D", "dminx");
    dmaxx = GetFloat("3D", "dmaxx");
    dminy = GetFloat("3D", "dminy");
    dmaxy = GetFloat("3D", "dmaxy");
    dminz = GetFloat("3D", "dminz");
    dmaxz = GetFloat("3D", "dmaxz");
    cloud_need_points_size = GetInt("3D", "cloud_need_points_size");
    save_cload = GetString("3D", "save_cload");

    fake = GetString("sys", "fake");
    camera_cap_fake = GetString("sys", "camera_cap_fake");
    lidar_cap_fake = GetString("sys", "lidar_cap_fake");
    npu_fake = GetString("sys", "npu_fake");
    conners_detect_fake = GetString("sys", "conners_detect_fake");
    fake_image_fpath = GetString("sys", "fake_image_fpath");
    fake_lidar_fpath = GetString("sys", "fake_lidar_fpath");
    export_time = GetInt("sys", "export_time");
    bim_angle_offset_max = GetFloat("sys", "bim_angle_offset_max");
    bin_dist_offset_max = GetFloat("sys", "bin_dist_offset_max");
}
