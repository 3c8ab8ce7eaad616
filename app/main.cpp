// Velmora: a real-time 3D demonstration of the Tessaro engine.

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "app/data_directory.h"
#include "app/exit_code.h"
#include "app/options.h"
#include "app/result.h"
#include "app/startup.h"
#include "platform/sdl_screen.h"

namespace {

// The program works inside its data folder, so that every data path stays
// relative ("Textures/…", "Sounds/…").
app::Status enterDataDirectory(const std::string& requested) {
    const app::DataLookup lookup = app::findDataDirectory(app::processDataSearch(requested));
    if (!lookup.directory) return app::Failure{app::dataNotFoundLine(lookup)};
    if (chdir(lookup.directory->c_str()) != 0)
        return app::Failure{"ERROR: Could not enter the data folder " + lookup.directory->string()};
    return {};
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

app::Status listModes() {
    std::string reason;
    // The reason says "no display available" itself.
    if (!platform::initialiseVideo(&reason))
        return app::Failure{"ERROR: Cannot list the display's modes: " + reason + "."};
    for (const platform::DisplayMode& mode : platform::listDisplayModes()) {
        std::printf("%dx%d (%d bit)\n", mode.width, mode.height, mode.depth);
    }
    platform::shutdownVideo();
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    app::ParsedOptions parsed = app::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        // A usage error, as GNU programs give it: one line, and where to read more.
        std::fprintf(stderr, "velmora: %s\n%s\n", parsed.error.c_str(), app::tryHelpLine().c_str());
        return app::kExitSetUpFailed;
    }
    resolvePathsFromStartFolder(parsed.options);
    const app::Options& options = parsed.options;
    app::quietLibraries(!options.headless);
    if (options.help) {
        std::printf("%s", app::helpText().c_str());
        return app::kExitNormal;
    }
    if (options.version) {
        std::printf("%s\n", app::versionText());
        return app::kExitNormal;
    }
    if (options.listModes) {
        const app::Status listed = listModes();
        return listed ? app::kExitNormal : app::report(listed.failure());
    }
    if (const app::Status entered = enterDataDirectory(options.dataDirectory); !entered)
        return app::report(entered.failure());
    return app::runProgram(options);
}
