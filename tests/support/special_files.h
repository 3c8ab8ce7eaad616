#pragma once

// Files that are not regular files, standing where a data file is expected: a
// loader must refuse them at once instead of waiting on them.

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct SpecialFile {
    std::string kind;  // "named pipe", "device", "folder"
    std::filesystem::path path;
};

// A named pipe with no writer, a character device and a folder; the pipe and
// the folder are made in `directory`.
std::vector<SpecialFile> makeSpecialFiles(const std::filesystem::path& directory);

// Runs load(path) and returns the message it threw ("" when it did not throw).
// When load is still waiting after `patience`, a writer opens the named pipe so
// that it can return, and the result is "(waited on the file)".
std::string messageWithoutWaiting(const std::function<void()>& load,
                                  const std::filesystem::path& path,
                                  std::chrono::seconds patience = std::chrono::seconds(10));

}  // namespace test_support
