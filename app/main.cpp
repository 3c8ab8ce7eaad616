// Velmora: a real-time 3D demonstration of the Tessaro engine.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/data_directory.h"
#include "app/options.h"
#include "app/startup.h"
#include "platform/sdl_screen.h"

namespace {

// The program works inside its data folder, so that every data path stays
// relative ("Textures/…", "Sounds/…").
bool enterDataDirectory(const std::string& requested) {
    const app::DataLookup lookup = app::findDataDirectory(app::processDataSearch(requested));
    if (!lookup.directory) {
        std::printf("%s\n", app::dataNotFoundLine(lookup).c_str());
        return false;
    }
    if (chdir(lookup.directory->c_str()) != 0) {
        std::printf("ERROR: Could not enter the data folder %s\n", lookup.directory->c_str());
        return false;
    }
    return true;
}

// Paths on the command line are relative to the folder the program was started
// in, which it leaves for the data folder: make them absolute while it is the
// current one.
void resolvePathsFromStartFolder(app::Options& options) {
    for (std::string* path : {&options.recordDirectory, &options.dataDirectory}) {
        std::error_code error;
        if (!path->empty()) {
            const std::filesystem::path absolute = std::filesystem::absolute(*path, error);
            if (!error) *path = absolute.string();
        }
    }
}

int listModes() {
    std::string reason;
    if (!platform::initialiseVideo(&reason)) {
        std::printf("ERROR: No display available (%s).\n", reason.c_str());
        return 10;
    }
    for (const platform::DisplayMode& mode : platform::listDisplayModes()) {
        std::printf("%dx%d (%d bit)\n", mode.width, mode.height, mode.depth);
    }
    platform::shutdownVideo();
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    app::ParsedOptions parsed =
        app::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::printf("velmora: %s\n%s", parsed.error.c_str(), app::usageText().c_str());
        return 10;
    }
    resolvePathsFromStartFolder(parsed.options);
    const app::Options& options = parsed.options;
    if (options.help) {
        std::printf("%s", app::helpText().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", app::versionText());
        return 0;
    }
    if (options.listModes) return listModes();
    if (!enterDataDirectory(options.dataDirectory)) return 10;
    return app::runProgram(options);
}
