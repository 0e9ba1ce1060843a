// Encodes synthetic screen frames of one solid colour with the app's own
// ScreenVideo encoder and writes the access units to standard output, each
// preceded by its length (4 bytes, big-endian). The browser test sends them
// to the helper page and looks for the colour on its canvas.
//   page_test_frames <width> <height> <red> <green> <blue> <frame count>
#include "app/capture/video/ScreenVideo.h"
#include "app/capture/x11/FrameGenerator.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
  if (argc != 7) {
    std::cerr << "usage: page_test_frames <width> <height> <red> <green> <blue> <frame count>\n";
    return 2;
  }
  const int width = std::atoi(argv[1]);
  const int height = std::atoi(argv[2]);
  const vantorel::Colour colour{static_cast<std::uint8_t>(std::atoi(argv[3])),
                                static_cast<std::uint8_t>(std::atoi(argv[4])),
                                static_cast<std::uint8_t>(std::atoi(argv[5]))};
  const int count = std::atoi(argv[6]);
  try {
    vantorel::FrameGenerator generator(width, height);
    vantorel::ScreenVideo video;
    for (int i = 0; i < count; ++i) {
      // A new image every tick, as a live screen delivers: one access unit per frame.
      video.setImage(generator.solid(colour));
      auto unit = video.frame(i / static_cast<double>(vantorel::ScreenVideo::frameRate));
      if (!unit) continue;
      const auto size = static_cast<std::uint32_t>(unit->size());
      const unsigned char length[4] = {static_cast<unsigned char>(size >> 24), static_cast<unsigned char>(size >> 16),
                                       static_cast<unsigned char>(size >> 8), static_cast<unsigned char>(size)};
      std::fwrite(length, 1, 4, stdout);
      std::fwrite(unit->data(), 1, unit->size(), stdout);
    }
  } catch (const std::exception& error) {
    std::cerr << "page_test_frames: " << error.what() << "\n";
    return 1;
  }
  return std::fflush(stdout) == 0 ? 0 : 1;
}
