#pragma once
// The 44 settings of "./config.ini", read once into typed fields.
//
// Usage: const Config* cfg = Config::Get(); then read cfg->w, cfg->fx,
// cfg->camera_cap_fake == "true", ... The first call loads every setting;
// it is safe from any thread and every caller sees the filled object.
// Missing sections, keys or unreadable values give 0, 0.0 or ""; a value
// that is there but no finite number in its type's range is also said on
// standard error, and remembered: see FirstUnreadable.

#include <initializer_list>
#include <map>
#include <string>

class xini_file_t;

// The document parsed from "./config.ini" when the library is loaded.
extern xini_file_t config_ini;

class Config {
public:
    static const Config* Get();

    // Look the setting up in config_ini, append "key: value\n" to the load text.
    int GetInt(std::string section, std::string key);
    float GetFloat(std::string section, std::string key);
    std::string GetString(std::string section, std::string key);

    // One "key: value" line per setting, in read order.
    std::string GetLoadText() const;

    // The first of these settings whose value was there but read as 0 for
    // being no finite number in range, as `key = "value"` (a long value cut
    // short); empty when each was read or not set. A step that must not run
    // on a guessed value (the camera model, the lidar's mounting) asks here.
    std::string FirstUnreadable(std::initializer_list<const char*> keys) const;

    Config(const Config&) = delete;
    Config& operator=(const Config&) = delete;

private:
    Config() = default;
    void Load();

    void Unreadable(const std::string& section, const std::string& key, const std::string& text,
                    const char* why);
    void RestIgnored(const std::string& section, const std::string& key, const std::string& text,
                     const std::string& taken);

    std::string m_strLoadText;
    std::map<std::string, std::string> m_unreadable;  // key -> `key = "value"`

public:
    // section "2D"
    int w = 0;
    int h = 0;
    float fx = 0.0f;
    float fy = 0.0f;
    float cx = 0.0f;
    float cy = 0.0f;
    float k1 = 0.0f;
    float k2 = 0.0f;
    float p1 = 0.0f;
    float p2 = 0.0f;
    float k3 = 0.0f;
    int yolo_label = 0;
    float yolo_prob = 0.0f;
    std::string yolo_modol_path;
    std::string save_image;
    int roi_y_offset = 0;
    int edge_min_line_len = 0;
    int edge_max_line_gap = 0;
    int edge_min_angle_th = 0;
    float kk = 0.0f;
    // section "3D"
    float r = 0.0f;
    float p = 0.0f;
    float y = 0.0f;
    float tx = 0.0f;
    float ty = 0.0f;
    float tz = 0.0f;
    float dminx = 0.0f;
    float dmaxx = 0.0f;
    float dminy = 0.0f;
    float dmaxy = 0.0f;
    float dminz = 0.0f;
    float dmaxz = 0.0f;
    int cloud_need_points_size = 0;
    std::string save_cload;
    // section "sys"
    std::string fake;
    std::string camera_cap_fake;
    std::string lidar_cap_fake;
    std::string npu_fake;
    std::string conners_detect_fake;
    std::string fake_image_fpath;
    std::string fake_lidar_fpath;
    int export_time = 0;
    float bim_angle_offset_max = 0.0f;
    float bin_dist_offset_max = 0.0f;
};
