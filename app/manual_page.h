#pragma once

// The manual page, written from a roff template and the option table.

#include <string>
#include <string_view>

namespace app {

// The template with its line "@OPTIONS@" replaced by one entry per option of
// the option table, group by group, "@COMPOSITORS@" by the compositors'
// names, "@RELATIVE_DATA@" and "@INSTALLED_DATA@" by the data folders
// searched and "@DOC@" by the folder of the installed README.
std::string manualPage(std::string_view pageTemplate);

}  // namespace app
