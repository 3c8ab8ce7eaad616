/*
 * Finds the folder that holds the program's pictures and sounds. The places to look are first
 * gathered into a DataSearch, from the caller's request, the environment and the location of the
 * running program. The lookup then checks them in order and stops at the first that fits, keeping
 * a list of what it tried. That list is all the error line needs, so a failed search can be
 * explained without repeating it.
 */
#include "app/data_directory.h"

#include <algorithm>
#include <cstdlib>
#include <system_error>

namespace app {

namespace {

bool holdsData(const std::filesystem::path& directory) {
    // With an error code, a missing or unreadable folder counts as not holding the data instead of
    // throwing.
    std::error_code error;
    return std::filesystem::is_directory(directory / "Textures", error) &&
           std::filesystem::is_directory(directory / "Sounds", error);
}

}  // namespace

std::filesystem::path installedDataDirectory() { return VELMORA_INSTALLED_DATA_DIRECTORY; }

std::filesystem::path relativeDataDirectory() { return VELMORA_RELATIVE_DATA_DIRECTORY; }

DataLookup findDataDirectory(const DataSearch& search) {
    // A folder named on the command line is what the user wants: when it does
    // not hold the data, running with data found elsewhere would hide the mistake.
    if (!search.requested.empty()) {
        // Normalising works on the text alone: it reads nothing from disk and follows no links.
        const std::filesystem::path folder = search.requested.lexically_normal();
        DataLookup lookup;
        lookup.tried.push_back(folder);
        if (holdsData(folder)) lookup.directory = folder;
        return lookup;
    }
    std::vector<std::filesystem::path> candidates = {search.environment};
    // Appending to an empty path would give plain "data", a folder relative to wherever the
    // program was started.
    if (!search.executableDirectory.empty()) {
        candidates.push_back(search.executableDirectory / "data");
        candidates.push_back(search.executableDirectory / relativeDataDirectory());
    }
    candidates.push_back(search.installedDirectory);

    DataLookup lookup;
    for (const std::filesystem::path& candidate : candidates) {
        if (candidate.empty()) continue;
        // "bin/../share/velmora" and "share/velmora" are one folder: name it once.
        const std::filesystem::path folder = candidate.lexically_normal();
        if (std::find(lookup.tried.begin(), lookup.tried.end(), folder) != lookup.tried.end()) {
            continue;
        }
        lookup.tried.push_back(folder);
        if (holdsData(folder)) {
            lookup.directory = folder;
            break;
        }
    }
    return lookup;
}

DataSearch processDataSearch(const std::string& requested) {
    DataSearch search;
    search.requested = requested;
    // getenv returns null for an unset variable, which must not be assigned to a path.
    if (const char* environment = std::getenv("VELMORA_DATA")) search.environment = environment;
    std::error_code error;
    const std::filesystem::path executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // If the link cannot be read the folder stays empty, and both candidates beside the program
    // drop out.
    if (!error) search.executableDirectory = executable.parent_path();
    search.installedDirectory = installedDataDirectory();
    return search;
}

std::string dataNotFoundLine(const DataLookup& lookup) {
    std::string line = "ERROR: No folder holds the demo's data (Textures/ and Sounds/); tried:";
    for (std::size_t i = 0; i < lookup.tried.size(); ++i) {
        line += (i == 0 ? " " : ", ");
        line += lookup.tried[i].string();
    }
    return line;
}

}  // namespace app
