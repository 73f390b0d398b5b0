#pragma once
// The application icon: square PNG images of 16 to 256 pixels drawn by
// tools/render_app_icon and embedded in the program, and the window's default
// icon made from them as RGBA pixels.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quorvel::shell {

struct EmbeddedIcon {
    int size;              // width and height in pixels
    std::string_view png;  // the encoded image
};

// The images embedded in the program: 16, 24, 32, 48, 64, 128 and 256 pixels.
std::span<const EmbeddedIcon> app_icon_images();

// The standard icon size of the desktop: there is no system metric to read
// before a display is open, so the size that the metric has at 100% scale,
// which is also what a metric below 1 counts as.
inline constexpr int kStandardIconSize = 32;

struct WindowIcon {
    std::vector<std::uint8_t> rgba;  // width x height pixels, 4 bytes each, rows top to bottom
    std::uint32_t width = 0;
    std::uint32_t height = 0;

    friend bool operator==(const WindowIcon&, const WindowIcon&) = default;
};

// The icon at size x size pixels: the image of that size, or the nearest
// larger one (else the largest) scaled to it. Nothing when there is no image
// or the chosen one does not decode.
std::optional<WindowIcon> load_window_icon(std::span<const EmbeddedIcon> images, int size);

}  // namespace quorvel::shell
