/*
 * Turns a set of embedded PNG images into one square RGBA image of the requested side. A source is
 * picked by its declared size, decoded through libpng's simplified API, and resampled only if its
 * decoded dimensions differ from the request. An empty set, a side outside 1 to 1024 or a failed
 * decode gives no icon; no second image is tried.
 */
#include "quorvel/shell/window_icon.hpp"

#include <png.h>

namespace quorvel::shell {
namespace {

// Larger images are not ours; refuse them before allocating.
constexpr png_uint_32 kMaxDecodedSide = 1024;

std::optional<WindowIcon> decode_png(std::string_view png) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return std::nullopt;
    if (image.width == 0 || image.height == 0 || image.width > kMaxDecodedSide || image.height > kMaxDecodedSide) {
        // The header read succeeded, so libpng holds state for the image that this early exit has
        // to release.
        png_image_free(&image);
        return std::nullopt;
    }
    image.format = PNG_FORMAT_RGBA;
    WindowIcon icon{std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image)), image.width, image.height};
    if (!png_image_finish_read(&image, nullptr, icon.rgba.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return icon;
}

// Each target pixel averages the source pixels that it covers (nearest pixel
// when enlarging).
WindowIcon scale(const WindowIcon& source, std::uint32_t size) {
    WindowIcon out{std::vector<std::uint8_t>(std::size_t{size} * size * 4), size, size};
    for (std::uint32_t y = 0; y < size; ++y) {
        // The max keeps at least one source row when enlarging. Shrinking 48 rows to 32, y = 1
        // covers rows 1 and 2 (48/32 = 1, 96/32 = 3); enlarging 16 to 32, y = 1 gets row 0 alone.
        std::uint32_t y0 = y * source.height / size, y1 = std::max(y0 + 1, (y + 1) * source.height / size);
        for (std::uint32_t x = 0; x < size; ++x) {
            std::uint32_t x0 = x * source.width / size, x1 = std::max(x0 + 1, (x + 1) * source.width / size);
            std::uint64_t sum[4] = {0, 0, 0, 0};
            for (std::uint32_t sy = y0; sy < y1; ++sy)
                for (std::uint32_t sx = x0; sx < x1; ++sx)
                    for (int c = 0; c < 4; ++c) sum[c] += source.rgba[(std::size_t{sy} * source.width + sx) * 4 + c];
            std::uint64_t count = std::uint64_t{y1 - y0} * (x1 - x0);
            // Adding half the count rounds to nearest: a sum of 7 over 4 pixels gives 2, not 1.
            for (int c = 0; c < 4; ++c)
                out.rgba[(std::size_t{y} * size + x) * 4 + c] = static_cast<std::uint8_t>((sum[c] + count / 2) / count);
        }
    }
    return out;
}

}  // namespace

std::optional<WindowIcon> load_window_icon(std::span<const EmbeddedIcon> images, int size) {
    if (images.empty() || size < 1 || static_cast<png_uint_32>(size) > kMaxDecodedSide) return std::nullopt;
    const EmbeddedIcon* best = nullptr;
    for (const EmbeddedIcon& image : images) {
        // The smallest image that is large enough wins, else the largest. From 16, 32 and 128, a
        // request for 48 takes 128, and one for 256 also takes 128.
        bool fits = image.size >= size;
        if (best == nullptr || (fits && (best->size < size || image.size < best->size)) ||
            (!fits && best->size < size && image.size > best->size))
            best = &image;
    }
    auto icon = decode_png(best->png);
    if (!icon) return std::nullopt;
    auto side = static_cast<std::uint32_t>(size);
    if (icon->width == side && icon->height == side) return icon;
    return scale(*icon, side);
}

}  // namespace quorvel::shell
