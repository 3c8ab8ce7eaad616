#pragma once

// Where the demo's pictures and sound are: the folder that holds "Textures/"
// and "Sounds/", looked for in a fixed order so that the build tree, a copy of
// an installed tree moved anywhere and the configured install all work.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace app {

// The places to look, in order; an empty path is skipped.
struct DataSearch {
    std::filesystem::path requested;            // --data
    std::filesystem::path environment;          // VELMORA_DATA
    std::filesystem::path executableDirectory;  // the folder the program file is in
    std::filesystem::path installedDirectory;   // the folder the build was configured to install to
};

struct DataLookup {
    std::optional<std::filesystem::path> directory;  // the first folder that holds the data
    std::vector<std::filesystem::path> tried;        // every folder looked at, in order, no repeats
};

// With --data, tries that folder alone; otherwise environment,
// executableDirectory/"data", executableDirectory/relativeDataDirectory(),
// installedDirectory. Never throws.
DataLookup findDataDirectory(const DataSearch& search);

// The search for this process: --data as given, $VELMORA_DATA, the folder of
// /proc/self/exe and the configured install folder.
DataSearch processDataSearch(const std::string& requested);

// "…/share/velmora" as configured at build time.
std::filesystem::path installedDataDirectory();
// "../share/velmora": the data of an installed tree, seen from its bin/.
std::filesystem::path relativeDataDirectory();

// The one line printed when no folder holds the data.
std::string dataNotFoundLine(const DataLookup& lookup);

}  // namespace app
