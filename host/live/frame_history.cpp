/*
 * Keeps the last published picture and a bounded history of tile-by-tile changes, all under one
 * mutex. The tick thread calls free_picture, draws into that picture, then calls publish. Request
 * threads wait in after until there is a change newer than their frame, then get the union of the
 * tiles changed since. The pixels are copied with the lock released, from a picture that no one
 * draws into while it is held.
 */
#if !defined(_WIN32)

#include "live/frame_history.h"

#include <algorithm>

namespace gaugehost::live {

std::shared_ptr<Image> FrameHistory::free_picture() {
  for (const auto& p : pictures_) {
    // A use count of 1 means only pictures_ holds it: neither published_ nor any request points at
    // it, so it can be drawn over.
    if (p.use_count() == 1) return p;
  }
  auto picture = std::make_shared<Image>();
  // Past a few, a picture a slow request still holds is not kept for the next frame.
  if (pictures_.size() < KeptPictures) pictures_.push_back(picture);
  return picture;
}

uint64_t FrameHistory::publish(const std::shared_ptr<Image>& picture, Clock::time_point now) {
  // published_ is read here without the lock: this thread is the only one that sets it.
  const bool resized = !published_ || published_->width != picture->width || published_->height != picture->height;
  std::vector<Area> tiles;
  bool any = resized;
  if (!resized) {
    for (int y = 0; y < picture->height; y += Tile) {
      for (int x = 0; x < picture->width; x += Tile) {
        // Tiles are pushed row by row, so index t names the same tile in every Change made at the
        // same size; after() merges the changes by that index.
        tiles.push_back(changed_area(*published_, *picture, Area{x, y, Tile, Tile}));
        any = any || !tiles.back().empty();
      }
    }
  }
  std::lock_guard lock(mutex_);
  ++frame_;
  frame_times_.push_back(now);
  while (!frame_times_.empty() && now - frame_times_.front() > std::chrono::seconds(1)) frame_times_.pop_front();
  // An unchanged frame advances frame_ but adds no Change and wakes no request.
  if (!any) return frame_;
  published_ = picture;
  changes_.push_back({frame_, std::move(tiles), resized});
  if (changes_.size() > KeptChanges) {
    // A page whose frame is at or below forgotten_ can no longer be patched, so whole() sends it
    // the whole picture.
    forgotten_ = changes_.front().frame;
    changes_.pop_front();
  }
  ready_.notify_all();
  return frame_;
}

uint64_t FrameHistory::frame() const {
  std::lock_guard lock(mutex_);
  return frame_;
}

double FrameHistory::fps() const {
  std::lock_guard lock(mutex_);
  return static_cast<double>(frame_times_.size());
}

void FrameHistory::stop() {
  std::lock_guard lock(mutex_);
  stopping_ = true;
  ready_.notify_all();
}

std::optional<FramePatch> FrameHistory::after(uint64_t after, std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The whole picture for a page with none, one from before the history, or (a stale number)
  // from after the present.
  const auto whole = [&] { return after == 0 || after < forgotten_ || after > frame_; };
  const auto changed = [&] { return !changes_.empty() && changes_.back().frame > after; };
  // Returns on stop, or once something is published and the page needs the whole picture or a
  // change newer than its frame; otherwise it gives up after limit.
  ready_.wait_for(lock, limit, [&] { return stopping_ || (published_ && (whole() || changed())); });
  if (!published_) return std::nullopt;
  FramePatch patch;
  patch.frame = frame_;
  patch.panel_width = published_->width;
  patch.panel_height = published_->height;
  // The wait ran out with nothing new: the patch carries the frame number and size but no pixels.
  if (!whole() && !changed()) return patch;
  bool all = whole();
  std::vector<Area> tiles;
  // Walks the changes newest first, back to the page's frame, merging rectangles tile by tile; a
  // resize among them forces the whole picture. With after = 10 and changes at 11 and 12, both are
  // merged.
  for (auto c = changes_.rbegin(); !all && c != changes_.rend() && c->frame > after; ++c) {
    all = c->resized;
    tiles.resize(std::max(tiles.size(), c->tiles.size()));
    for (std::size_t t = 0; t < c->tiles.size(); ++t) tiles[t] = cover(tiles[t], c->tiles[t]);
  }
  if (all) {
    patch.areas = {Area{0, 0, patch.panel_width, patch.panel_height}};
  } else {
    for (const Area& tile : tiles) {
      if (!tile.empty()) patch.areas.push_back(tile);
    }
  }
  // Pages asking for the same frame and the same areas share one copy of the pixels.
  if (last_patch_.pixels && last_patch_.frame == patch.frame && last_patch_.areas == patch.areas) return last_patch_;
  const std::shared_ptr<const Image> picture = published_;
  lock.unlock();
  // Copied outside the lock: the picture stays as it is while this holds it.
  auto pixels = std::make_shared<std::string>();
  std::size_t size = 0;
  for (const Area& a : patch.areas) size += static_cast<std::size_t>(a.width) * a.height * 4;
  pixels->reserve(size);
  // Row y of an area starts at y * stride + x * 4. With width 300, x = 128 and y = 2, that is 2400
  // + 512 = 2912.
  const std::size_t stride = static_cast<std::size_t>(picture->width) * 4;
  for (const Area& a : patch.areas) {
    for (int y = a.y; y < a.y + a.height; ++y) {
      pixels->append(reinterpret_cast<const char*>(&picture->rgba[y * stride + static_cast<std::size_t>(a.x) * 4]),
                     static_cast<std::size_t>(a.width) * 4);
    }
  }
  patch.pixels = std::move(pixels);
  lock.lock();
  last_patch_ = patch;
  return patch;
}

}  // namespace gaugehost::live

#endif
