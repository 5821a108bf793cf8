// The live panel's pictures as the page is sent them: the last one drawn, and what changed in it
// frame by frame (a bounded history, tile by tile), so a page that has frame N is sent only the
// rectangles that changed since, and a page further behind the whole picture.
//
// Pixels go as they are, RGBA rows, which the page puts on its canvas as they come: decoding even
// small PNGs cost the page more than a frame's time, and the bytes are cheap on the loopback the
// server listens on.
#pragma once

#if !defined(_WIN32)

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "output/draw.h"

namespace gaugehost::live {

// What the page is sent to bring its picture up to a frame: the rectangles of the panel that
// changed since the frame it has (a tile at most each; the whole panel when it has none, or one
// too old to know what changed since), to be put at their places.
struct FramePatch {
  uint64_t frame = 0;
  int panel_width = 0, panel_height = 0;
  std::vector<Area> areas;
  // The rectangles' pixels one after the other, each row by row, 4 bytes a pixel; null: nothing
  // changed.
  std::shared_ptr<const std::string> pixels;
};

class FrameHistory {
 public:
  using Clock = std::chrono::steady_clock;

  // [tick thread] A picture to draw the next frame into: one that no request holds (drawing
  // into it copies nothing and never writes a picture a request reads).
  std::shared_ptr<Image> free_picture();
  // [tick thread] The next frame, drawn into a picture of free_picture(); returns its number.
  uint64_t publish(const std::shared_ptr<Image>& picture, Clock::time_point now);

  // [any thread] What changed on the picture after frame `after` (0: the whole picture), waiting
  // up to the limit for a change. nullopt while nothing has been drawn; a patch without pixels
  // when nothing changed within the limit.
  std::optional<FramePatch> after(uint64_t after, std::chrono::milliseconds limit);
  // [any thread] The newest frame's number, and the frames of the last second.
  uint64_t frame() const;
  double fps() const;
  // [any thread] Wakes every request that waits, for good.
  void stop();

 private:
  // What changed is kept tile by tile, so gauges that change far apart are sent as small
  // rectangles rather than one that spans the panel between them.
  static constexpr int Tile = 128;
  static constexpr std::size_t KeptChanges = 256, KeptPictures = 4;
  struct Change {
    uint64_t frame;
    std::vector<Area> tiles;  // by tile of the panel: what changed in it
    bool resized;
  };

  // [tick thread] Pictures of the panel, each either free (held by nothing but this list) or the
  // last one published or being sent.
  std::vector<std::shared_ptr<Image>> pictures_;

  mutable std::mutex mutex_;  // guards what follows
  std::condition_variable ready_;
  bool stopping_ = false;
  uint64_t frame_ = 0;
  std::shared_ptr<const Image> published_;  // set by the tick thread alone, which reads it unlocked
  std::deque<Change> changes_;
  uint64_t forgotten_ = 0;  // the newest frame of a change dropped from the history
  FramePatch last_patch_;   // the last one sent, kept for the next page that asks the same
  std::deque<Clock::time_point> frame_times_;
};

}  // namespace gaugehost::live

#endif
