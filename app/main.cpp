// Velmora: a real-time 3D demonstration of the Tessaro engine.

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/options.h"
#include "app/startup.h"
#include "platform/sdl_screen.h"

namespace {

// The folder the program works in, so that every data path stays relative
// ("Textures/…", "Sounds/…"): --data, or data/ beside the executable.
bool enterDataDirectory(const std::string& requested) {
    std::filesystem::path directory = requested;
    if (directory.empty()) {
        std::error_code error;
        const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
        if (error) return true;
        directory = executable.parent_path() / "data";
        if (!std::filesystem::is_directory(directory, error)) return true;
    }
    return chdir(directory.c_str()) == 0;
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
    app::ParsedOptions parsed = app::parseOptions(std::vector<std::string>(argv + 1, argv + argc));
    if (!parsed.error.empty()) {
        std::printf("velmora: %s\n%s", parsed.error.c_str(), app::usageText().c_str());
        return 10;
    }
    resolvePathsFromStartFolder(parsed.options);
    const app::Options& options = parsed.options;
    if (options.help) {
        std::printf("%s", app::usageText().c_str());
        return 0;
    }
    if (options.version) {
        std::printf("%s\n", app::versionText());
        return 0;
    }
    if (options.listModes) return listModes();
    if (!enterDataDirectory(options.dataDirectory)) {
        std::printf("ERROR: Could not enter the data folder %s\n", options.dataDirectory.c_str());
        return 10;
    }
    return app::runProgram(options);
}
