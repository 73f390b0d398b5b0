/*
 * Writes a file path as a JSON string, or fails with PathNotUtf8 before writing when its bytes are
 * not UTF-8.
 */
#include "quorvel/json/path.hpp"

#include "quorvel/base/utf8.hpp"

namespace quorvel::json {

Status write_path(Writer& writer, const std::filesystem::path& path) {
    if (!base::is_valid_utf8(std::string_view(path.native())))
        return std::unexpected(JsonError(json_error::PathNotUtf8{base::lossy_utf8(path.native())}));
    writer.string(path.native());
    return {};
}

}  // namespace quorvel::json
