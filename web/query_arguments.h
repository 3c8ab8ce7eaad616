#pragma once

// The page's query string as a command line: "?mode=640x400&headless&keys=1.0:h"
// becomes "--mode 640x400 --headless --keys 1.0:h", for the same parser as the
// program's (app::parseOptions). Names are the long options without "--"; an
// option that takes an argument is `name=value`, a flag is a bare `name` or
// `name=1` (`name=0` leaves it off). Names and values are percent-decoded, '+'
// read as a space, as a form encodes them.
//
//     web::PageRequest request = web::readQuery(location.search);
//     if (!request.error.empty()) ...        // one line, the run does not start
//     app::parseOptions(request.arguments);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace web {

struct PageRequest {
    std::vector<std::string> arguments;  // for app::parseOptions, without a program name
    bool hash = false;                   // `hash`: report every shown frame's hash
    bool autostart = false;              // `autostart`: start without the gesture
    // `capture=150,180`: the RGB bytes of these shown frames (counted from 0,
    // as the frame hashes and a recording's frame-NNNNN.png), ascending, once each.
    std::vector<std::uint64_t> captures;
    std::string error;  // one line when the query is refused; else empty
};

// Never throws. Unknown names are passed on as "--name" so that the parser
// gives the command line's own message for them; options that make no sense
// in a page (recording, the data folder, --list-modes, --fullscreen) are
// refused here.
PageRequest readQuery(std::string_view query);

// "%41+b" → "A b"; a '%' not followed by two hex digits stays as it is.
std::string percentDecoded(std::string_view text);

}  // namespace web
