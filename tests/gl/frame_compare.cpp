// frame_compare A B MAX MEAN BEYOND: compares every frame-*.png of folder A
// with the same file in B and prints the worst of each measure. Exits 0 when
// every frame is within the tolerance (largest channel difference MAX, mean
// channel difference MEAN, fraction of pixels differing by more than 2 levels
// BEYOND), 1 when one is not, 2 when a frame is missing or unreadable.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/picture.h"

namespace {

// Takes the size from the opened file, makes room for four bytes a pixel and reads into it. When
// the file does not open, the outputs keep the caller's values; when only the pixels fail, the
// size is already set.
bool readFrame(const std::string& path, std::vector<std::uint32_t>& pixels, std::uint32_t& width,
               std::uint32_t& height) {
    auto file = platform::PictureFile::open(path);
    if (!file) return false;
    width = file->width();
    height = file->height();
    // Widening before the multiplication keeps a large picture from wrapping in 32 bits.
    pixels.resize(std::size_t(width) * height);
    return file->readPixels(pixels.data(), int(width * 4));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::printf("usage: frame_compare A B MAX MEAN BEYOND\n");
        return 2;
    }
    const std::filesystem::path first = argv[1], second = argv[2];
    const int maxAllowed = std::atoi(argv[3]);
    const double meanAllowed = std::atof(argv[4]), beyondAllowed = std::atof(argv[5]);

    std::vector<std::filesystem::path> frames;
    // Only the names are kept, so each can be joined to both folders. A frame that exists only in
    // B is not looked at.
    for (const auto& entry : std::filesystem::directory_iterator(first))
        if (entry.path().extension() == ".png") frames.push_back(entry.path().filename());
    // A directory is listed in no fixed order; sorting makes the frame that stops the run, or wins
    // a tie, the same every time.
    std::sort(frames.begin(), frames.end());
    if (frames.empty()) {
        std::printf("no frames in %s\n", first.c_str());
        return 2;
    }

    int worstMax = 0;
    double worstMean = 0.0, worstBeyond = 0.0;
    std::string worstFrame;
    for (const auto& frame : frames) {
        std::vector<std::uint32_t> a, b;
        std::uint32_t aw = 0, ah = 0, bw = 0, bh = 0;
        // The sizes are compared only once both frames are read. Equal sizes let one index serve
        // both vectors below.
        if (!readFrame((first / frame).string(), a, aw, ah) ||
            !readFrame((second / frame).string(), b, bw, bh) || aw != bw || ah != bh) {
            std::printf("%s: missing, unreadable or of another size in %s\n", frame.c_str(),
                        second.c_str());
            return 2;
        }
        int largest = 0;
        std::uint64_t total = 0, beyond = 0;
        for (std::size_t i = 0; i < a.size(); ++i) {
            int pixelLargest = 0;
            for (int shift = 0; shift < 32; shift += 8) {
                // The shift binds before the mask. For 0xFF102030 against 0xFF102530 the
                // differences are 0, 5, 0, 0: total grows by 5 and the pixel counts once as
                // beyond.
                const int d = std::abs(int(a[i] >> shift & 0xFF) - int(b[i] >> shift & 0xFF));
                pixelLargest = std::max(pixelLargest, d);
                total += std::uint64_t(d);
            }
            largest = std::max(largest, pixelLargest);
            if (pixelLargest > 2) ++beyond;
        }
        const double mean = double(total) / (double(a.size()) * 4.0);
        const double fraction = double(beyond) / double(a.size());
        // This must run before worstBeyond is raised below. The worst frame is chosen by this
        // fraction alone, and stays empty when no pixel differs by more than 2.
        if (fraction > worstBeyond) worstFrame = frame.string();
        worstMax = std::max(worstMax, largest);
        worstMean = std::max(worstMean, mean);
        worstBeyond = std::max(worstBeyond, fraction);
    }
    std::printf(
        "%zu frames: largest difference %d (allowed %d), mean %.4f (allowed %.4f), "
        "beyond 2 levels %.5f (allowed %.5f, worst in %s)\n",
        frames.size(), worstMax, maxAllowed, worstMean, meanAllowed, worstBeyond, beyondAllowed,
        worstFrame.empty() ? "none" : worstFrame.c_str());
    // The limits are inclusive, and the three worst values may come from different frames.
    return worstMax <= maxAllowed && worstMean <= meanAllowed && worstBeyond <= beyondAllowed ? 0
                                                                                              : 1;
}
