#pragma once

// A file written under a hidden temporary name beside its final one and
// renamed into place once whole, so that a file with the final name is always
// complete: every file a recording writes (frames, sound, video) goes this way.
//
//     TemporaryFile file;
//     if (std::string problem = file.create(finalPath); !problem.empty()) ...
//     ... write through file.descriptor() or by file.path() ...
//     std::string failure = file.commit();   // "" once renamed into place

#include <string>

namespace platform {

// A hidden file ".NAME.PID-RANDOM.part" in the folder of its final path, made
// by this run alone (created exclusively, so no other run shares it). Removed
// when destroyed unless committed.
class TemporaryFile {
public:
    TemporaryFile() = default;
    ~TemporaryFile();
    TemporaryFile(const TemporaryFile&) = delete;
    TemporaryFile& operator=(const TemporaryFile&) = delete;

    // Creates the file, open for reading and writing. Returns "" or the reason
    // (the system's message).
    std::string create(const std::string& finalPath);

    int descriptor() const { return descriptor_; }
    const std::string& path() const { return path_; }
    const std::string& finalPath() const { return finalPath_; }

    // Closes the descriptor, if still open; returns "" or the reason.
    std::string close();
    // Closes the file and renames it into place; on failure removes it.
    // Returns "" or the reason.
    std::string commit();
    // Closes and removes the file (nothing happens once committed).
    void discard();

private:
    std::string finalPath_;
    std::string path_;
    int descriptor_ = -1;
    bool present_ = false;  // the temporary file exists under path_
};

}  // namespace platform
