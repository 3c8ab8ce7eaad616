/*
 * Produces a file under a temporary name and renames it only once complete, so a failed write
 * leaves an earlier file in place.
 */
#include "assets/output_file.h"

#include <system_error>

namespace assets {

void writeOutputFile(const std::filesystem::path& path, const std::string& kind,
                     const std::function<bool(const std::filesystem::path& partial)>& write) {
    const std::string failure = "ERROR: Could not write " + kind + " file: " + path.string();
    std::filesystem::path partial = path;
    partial += ".part";
    std::error_code error;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), error);
    if (error || !write(partial)) {
        // Reusing error here ignores a failed removal; the caller still gets the std::string
        // message.
        std::filesystem::remove(partial, error);
        throw failure;
    }
    std::filesystem::rename(partial, path, error);
    if (error) {
        std::filesystem::remove(partial, error);
        throw failure;
    }
}

}  // namespace assets
