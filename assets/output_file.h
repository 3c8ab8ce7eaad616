#pragma once

// Writing one generated file so that the build never sees half of it.

#include <filesystem>
#include <functional>
#include <string>

namespace assets {

// Creates the file's folder, lets write produce the file under a temporary
// name beside it and renames it into place when write returns true. Throws
// "ERROR: Could not write " + kind + " file: " + path (the partial file is
// removed) when write returns false or any step fails.
void writeOutputFile(const std::filesystem::path& path, const std::string& kind,
                     const std::function<bool(const std::filesystem::path& partial)>& write);

}  // namespace assets
