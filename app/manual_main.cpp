// velmora_manual <template> <output>: writes the manual page from its roff
// template and the option table, so that it always lists what --help lists.

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "app/manual_page.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: velmora_manual <template> <output>\n");
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "ERROR: Could not read the manual page template %s\n", argv[1]);
        return 1;
    }
    const std::string pageTemplate{std::istreambuf_iterator<char>(in), {}};
    // Written beside the output and renamed, so that the build never sees half a page.
    const std::filesystem::path output = argv[2];
    std::filesystem::path partial = output;
    partial += ".part";
    {
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out << app::manualPage(pageTemplate);
        if (!out.flush()) {
            std::fprintf(stderr, "ERROR: Could not write the manual page %s\n", argv[2]);
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(partial, output, error);
    if (error) {
        std::fprintf(stderr, "ERROR: Could not write the manual page %s\n", argv[2]);
        return 1;
    }
    return 0;
}
