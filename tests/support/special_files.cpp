/*
 * Makes the special files and runs a loader on a second thread, so that the caller can notice when
 * it blocks.
 */
#include "tests/support/special_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <future>
#include <stdexcept>

namespace test_support {

std::vector<SpecialFile> makeSpecialFiles(const std::filesystem::path& directory) {
    const auto pipe = directory / "pipe";
    // mkfifo fails on an existing name, so a second call with the same directory throws.
    if (mkfifo(pipe.c_str(), 0600) != 0)
        throw std::runtime_error("mkfifo failed for " + pipe.string());
    const auto folder = directory / "folder";
    std::filesystem::create_directory(folder);
    return {{"named pipe", pipe}, {"device", "/dev/zero"}, {"folder", folder}};
}

std::string messageWithoutWaiting(const std::function<void()>& load,
                                  const std::filesystem::path& path,
                                  std::chrono::seconds patience) {
    auto result = std::async(std::launch::async, [&load]() -> std::string {
        // Only a std::string becomes the result; another exception type is stored in the future
        // and rethrown by get().
        try {
            load();
        } catch (const std::string& message) {
            return message;
        }
        return "";
    });
    if (result.wait_for(patience) == std::future_status::ready) return result.get();
    // A reader blocked in open() on a pipe is released by a writer.
    const int writer = open(path.c_str(), O_WRONLY | O_NONBLOCK);
    result.wait();
    // With no reader on the pipe, the non-blocking open fails at once and writer is -1.
    if (writer >= 0) close(writer);
    return "(waited on the file)";
}

}  // namespace test_support
