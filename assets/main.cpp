// velmora_assets <output folder>: writes the demo's pictures under Textures/
// and its bounce sound under Sounds/ in the output folder.
// velmora_assets --icons <folder>: writes the program's icons as
// <folder>/hicolor/NxN/apps/velmora.png, the layout of an icon theme.
// The same build always writes the same bytes: nothing depends on time or the
// environment.

#include <cstdio>
#include <exception>
#include <filesystem>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "assets/ball_pictures.h"
#include "assets/bounce_sound.h"
#include "assets/room_pictures.h"
#include "assets/screen_pictures.h"
#include "assets/text.h"

namespace {

// Every file is made on a thread of its own: they share nothing, and each is
// written the same whatever the order they finish in.
void generate(const std::filesystem::path& output, const assets::FontFiles& fonts) {
    using namespace assets;
    const std::filesystem::path textures = output / "Textures";
    std::filesystem::create_directories(textures);
    std::filesystem::create_directories(output / "Sounds");
    const std::vector<std::function<void()>> jobs = {
        [&] { makeLoadingPicture(fonts).save(textures / "zent-demo-loading.png"); },
        [&] { makeTitlePicture(fonts).save(textures / "zent-demo-title.png"); },
        [&] { makeHelpPicture(fonts).save(textures / "zent-demo-help.png", kHelpPanelColour); },
        [&] { makeFloorPicture().save(textures / "floor.png"); },
        [&] { makeWallPicture(kRoomLength, 8, 0x10A6A11u).save(textures / "long-wall.png"); },
        [&] { makeWallPicture(kRoomLength, 8, 0xF2047A11u).save(textures / "front-wall.png"); },
        [&] { makeWallPicture(kRoomDepth, 5, 0x5A027A11u).save(textures / "short-wall.png"); },
        [&] { makeCeilingPicture().save(textures / "ceiling.png"); },
        [&] { makeBallTexture().save(textures / "boingball_512x256.png"); },
        [&] { makeShadowPicture().save(textures / "ball-shadow.png"); },
        [&] { saveBounceSound(output / "Sounds" / "bounce.aiff"); },
    };
    std::vector<std::future<void>> running;
    for (const auto& job : jobs) running.push_back(std::async(std::launch::async, job));
    // get() passes on what a job threw; the first failure in list order is the
    // one reported (the others still finish before the futures go).
    for (auto& job : running) job.get();
}

void generateIcons(const std::filesystem::path& output) {
    for (const int side : assets::kIconSides) {
        const std::string size = std::to_string(side) + "x" + std::to_string(side);
        assets::makeIcon(side).save(output / "hicolor" / size / "apps" / "velmora.png");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const bool icons = argc == 3 && std::string(argv[1]) == "--icons";
    if (argc != 2 && !icons) {
        std::fprintf(stderr,
                     "usage: velmora_assets <output folder> | velmora_assets --icons <folder>\n");
        return 2;
    }
    if (icons) {
        try {
            generateIcons(argv[2]);
        } catch (const std::string& message) {
            std::fprintf(stderr, "%s\n", message.c_str());
            return 1;
        }
        return 0;
    }
    const std::string fontFolder = VELMORA_FONT_DIRECTORY;
    const assets::FontFiles fonts = assets::dejaVuFontFiles(fontFolder);
    for (const std::string& font : {fonts.regular, fonts.bold}) {
        if (!std::filesystem::is_regular_file(font)) {
            std::fprintf(
                stderr,
                "ERROR: Could not find the font %s (the DejaVu fonts of fonts-dejavu-core)\n",
                font.c_str());
            return 1;
        }
    }
    try {
        generate(argv[1], fonts);
    } catch (const std::string& message) {
        std::fprintf(stderr, "%s\n", message.c_str());
        return 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "ERROR: %s\n", error.what());
        return 1;
    }
    return 0;
}
