#include "app/manual_page.h"

#include <cctype>

#include "app/data_directory.h"
#include "app/option_table.h"
#include "app/options.h"

namespace app {

namespace {

// Text set inside a roff line: a backslash is roff's escape and a '-' would
// print as a hyphen, which man pages keep for words, not options.
std::string roff(std::string_view text) {
    std::string out;
    for (char c : text) {
        if (c == '\\') {
            out += "\\e";
        } else if (c == '-') {
            out += "\\-";
        } else {
            out += c;
        }
    }
    return out;
}

std::string sentence(std::string_view text) {
    std::string out = roff(text);
    if (!out.empty()) out[0] = char(std::toupper(static_cast<unsigned char>(out[0])));
    return out + ".";
}

std::string optionsSection() {
    std::string text;
    OptionGroup group{};
    bool first = true;
    for (const OptionDescription& option : optionTable()) {
        if (first || option.group != group) {
            group = option.group;
            first = false;
            text.append(".SS \"").append(groupTitle(group)).append("\"\n");
        }
        // Appended piece by piece: g++ 12 warns falsely (-Wrestrict) about
        // "literal" + std::string chains here.
        text += ".TP\n";
        if (!option.shortName.empty())
            text.append("\\fB").append(roff(option.shortName)).append("\\fR, ");
        text.append("\\fB").append(roff(option.name)).append("\\fR");
        if (!option.argument.empty())
            text.append(" \\fI").append(roff(option.argument)).append("\\fR");
        text.append("\n").append(sentence(optionSummary(option))).append("\n");
        if (!option.defaultValue.empty())
            text.append("Default: ").append(roff(option.defaultValue)).append(".\n");
        if (!option.needs.empty()) {
            text.append("Needs \\fB").append(roff(option.needs)).append("\\fR: ");
            text.append(roff(option.needsReason)).append(".\n");
        }
    }
    return text;
}

void replaceAll(std::string& text, std::string_view placeholder, const std::string& value) {
    for (std::size_t at = text.find(placeholder); at != std::string::npos;
         at = text.find(placeholder, at + value.size())) {
        text.replace(at, placeholder.size(), value);
    }
}

}  // namespace

std::string manualPage(std::string_view pageTemplate) {
    std::string page(pageTemplate);
    // The placeholder stands alone on its line; the section ends in its own newline.
    replaceAll(page, "@OPTIONS@\n", optionsSection());
    replaceAll(page, "@RELATIVE_DATA@", roff(relativeDataDirectory().string()));
    replaceAll(page, "@INSTALLED_DATA@", roff(installedDataDirectory().string()));
    replaceAll(page, "@COMPOSITORS@", roff(compositorList()));
    // The documents are installed beside the data: DATADIR/doc/velmora.
    const std::filesystem::path documents =
        installedDataDirectory().parent_path() / "doc" / "velmora";
    replaceAll(page, "@DOC@", roff(documents.string()));
    return page;
}

}  // namespace app
