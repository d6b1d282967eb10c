/*
 * Turns events into the bytes of a server-sent event stream, keeps the latest of them, and works
 * out where a client resumes. Append numbers an event, stores its finished frame and drops old
 * ones; From hands out frames by number. Ids are consecutive, so the place of an event in the
 * deque is its number less FirstId().
 */
#include "web/event_ring.h"

#include <algorithm>
#include <charconv>

namespace tavelo::web {

EventRing::EventRing(size_t mostEvents, size_t mostBytes, std::string runTag)
    : mostEvents_(std::max<size_t>(mostEvents, 1)),
      mostBytes_(mostBytes),
      runTag_(std::move(runTag)) {}

uint64_t EventRing::Append(std::string_view type, std::string_view json) {
  const uint64_t id = nextId_++;
  auto frame = std::make_shared<const std::string>(EventFrame(runTag_, id, type, json));
  bytes_ += frame->size();
  events_.push_back(std::move(frame));
  // The size() > 1 test keeps the newest event even when it alone is larger than mostBytes_.
  while (events_.size() > 1 && (events_.size() > mostEvents_ || bytes_ > mostBytes_)) {
    bytes_ -= events_.front()->size();
    events_.pop_front();
  }
  return id;
}

std::vector<Frame> EventRing::From(uint64_t from, size_t most) const {
  std::vector<Frame> frames;
  // Covers an empty ring too, where FirstId() equals nextId_. A client that is up to date also
  // gets nothing, so an empty result alone does not say that events were lost.
  if (from < FirstId() || from >= nextId_) return frames;
  const size_t start = static_cast<size_t>(from - FirstId());
  const size_t end = std::min(events_.size(), start + most);
  // Copies shared pointers, not bytes: a frame handed out stays valid after the ring drops it.
  frames.assign(events_.begin() + static_cast<std::ptrdiff_t>(start),
                events_.begin() + static_cast<std::ptrdiff_t>(end));
  return frames;
}

std::string EventFrame(std::string_view runTag, uint64_t id, std::string_view type,
                       std::string_view json) {
  std::string frame;
  frame.reserve(json.size() + type.size() + runTag.size() + 40);
  frame += "id: ";
  frame += runTag;
  frame += '.';
  frame += std::to_string(id);
  frame += "\nevent: ";
  frame += type;
  frame += "\ndata: ";
  frame += json;
  frame += "\n\n";
  return frame;
}

std::optional<uint64_t> EventNumberOf(std::string_view lastEventId, std::string_view runTag) {
  if (lastEventId.size() <= runTag.size() + 1 || lastEventId.substr(0, runTag.size()) != runTag ||
      lastEventId[runTag.size()] != '.') {
    return std::nullopt;
  }
  const std::string_view digits = lastEventId.substr(runTag.size() + 1);
  // The largest uint64_t has 20 digits. Refusing a leading zero also refuses 0 itself, as numbers
  // start at 1; front() has a digit to read because of the size test above.
  if (digits.size() > 20 || digits.front() == '0') return std::nullopt;
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return n;
}

StreamStart StartOfStream(uint64_t firstId, uint64_t nextId, std::string_view runTag,
                          const std::string* lastEventId, size_t replay) {
  const uint64_t kept = nextId - firstId;
  // With events 101 to 200 kept and a replay of 30, this is 201 - 30 = 171.
  const uint64_t replayFrom = nextId - std::min<uint64_t>(kept, replay);
  if (lastEventId == nullptr) return {replayFrom, false};
  const std::optional<uint64_t> n = EventNumberOf(*lastEventId, runTag);
  // The + 1 lets in the event just before the oldest kept, after which nothing was missed.
  if (n && *n < nextId && *n + 1 >= firstId) return {*n + 1, false};
  return {replayFrom, true};
}

}  // namespace tavelo::web
