#include "app/options.h"

#include <charconv>
#include <cmath>
#include <stdexcept>

#include "platform/bitmap.h"

namespace app {

namespace {

// The markers the program file carries: its version and the stack it asks for.
[[gnu::used]] const char kVersionMarker[] = "$VER: Velmora 1.3 (14.1.2012)";
[[gnu::used]] const char kStackMarker[] = "$STACK:2097152";

bool parseInt(const std::string& text, int& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end;
}

bool parsePositiveNumber(const std::string& text, double& out) {
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && std::isfinite(out) && out > 0.0;
}

// "WxH", both sides within the requester's minimum and the bitmap limits.
std::string parseMode(const std::string& text, int& width, int& height) {
    const auto x = text.find('x');
    if (x == std::string::npos || !parseInt(text.substr(0, x), width) ||
        !parseInt(text.substr(x + 1), height)) {
        return "malformed mode '" + text + "' (expected WIDTHxHEIGHT, e.g. 1280x720)";
    }
    if (width < kMinimumWidth || height < kMinimumHeight) {
        return "mode '" + text + "' is too small (at least " + std::to_string(kMinimumWidth) + "x" +
               std::to_string(kMinimumHeight) + ")";
    }
    if (!platform::isAllocatableSize(width, height)) return "mode '" + text + "' is too large";
    return {};
}

}  // namespace

const char* versionText() { return kVersionMarker + 6; }

std::string usageText() {
    return "usage: velmora [--mode WxH] [--fullscreen] [--no-vsync] [--headless] [--fps F]\n"
           "               [--record DIR|FILE] [--record-every K] [--record-level 0-9]\n"
           "               [--record-threads N] [--keys SCRIPT] [--duration SECONDS]\n"
           "               [--data DIR] [--stats] [--list-modes] [--version] [--help]\n"
           "       velmora --bench [--mode WxH] [--frames N]\n"
           "  SCRIPT: comma-separated TIME:KEY events, TIME in seconds, KEY one of h, l, s, t,\n"
           "          escape, left, right, up, down, close; KEY+ press only, KEY- release only\n";
}

ParsedOptions parseOptions(const std::vector<std::string>& arguments) {
    ParsedOptions parsed;
    Options& o = parsed.options;
    std::string benchMode;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        auto value = [&](std::string& out) {
            if (i + 1 >= arguments.size()) return false;
            out = arguments[++i];
            return true;
        };
        std::string text;
        auto fail = [&](std::string message) {
            parsed.error = std::move(message);
            return parsed;
        };
        if (argument == "--mode") {
            if (!value(text)) return fail("--mode needs a value");
            if (std::string error = parseMode(text, o.width, o.height); !error.empty()) return fail(error);
            o.modeGiven = true;
        } else if (argument == "--fullscreen") {
            o.fullscreen = true;
        } else if (argument == "--no-vsync") {
            o.vsync = false;
        } else if (argument == "--headless") {
            o.headless = true;
        } else if (argument == "--fps") {
            if (!value(text) || !parsePositiveNumber(text, o.framesPerSecond) || o.framesPerSecond > 10000) {
                return fail("--fps needs a frame rate between 0 and 10000");
            }
        } else if (argument == "--record") {
            if (!value(o.recordDirectory) || o.recordDirectory.empty()) {
                return fail("--record needs a folder or a video file name");
            }
        } else if (argument == "--record-every") {
            if (!value(text) || !parseInt(text, o.recordEvery) || o.recordEvery < 1) {
                return fail("--record-every needs a whole number of at least 1");
            }
        } else if (argument == "--record-level") {
            if (!value(text) || !parseInt(text, o.recordLevel) || o.recordLevel < 0 || o.recordLevel > 9) {
                return fail("--record-level needs a compression level from 0 to 9");
            }
        } else if (argument == "--record-threads") {
            if (!value(text) || !parseInt(text, o.recordThreads) || o.recordThreads < 1 || o.recordThreads > 64) {
                return fail("--record-threads needs a whole number from 1 to 64");
            }
        } else if (argument == "--keys") {
            if (!value(text)) return fail("--keys needs a script");
            try {
                o.script = platform::parseKeyScript(text);
            } catch (const std::invalid_argument& e) {
                return fail(e.what());
            }
        } else if (argument == "--duration") {
            double seconds = 0;
            if (!value(text) || !parsePositiveNumber(text, seconds)) return fail("--duration needs a positive number of seconds");
            o.durationSeconds = seconds;
        } else if (argument == "--data") {
            if (!value(o.dataDirectory) || o.dataDirectory.empty()) return fail("--data needs a folder");
        } else if (argument == "--stats") {
            o.stats = true;
        } else if (argument == "--bench") {
            o.bench = true;
        } else if (argument == "--frames") {
            if (!value(text) || !parseInt(text, o.benchFrames) || o.benchFrames < 1) {
                return fail("--frames needs a whole number of at least 1");
            }
        } else if (argument == "--list-modes") {
            o.listModes = true;
        } else if (argument == "--version") {
            o.version = true;
        } else if (argument == "--help" || argument == "-h") {
            o.help = true;
        } else {
            return fail("unknown option '" + argument + "'");
        }
    }
    if (o.bench) {
        o.headless = true;
        if (!o.modeGiven) {
            o.width = 1920;
            o.height = 1080;
        }
    }
    return parsed;
}

}  // namespace app
