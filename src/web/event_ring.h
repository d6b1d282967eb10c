// The events of the stream, kept in a ring bounded by count and bytes, each
// with its id ("RUN.N": RUN names this run of the monitor, N counts from 1),
// and where a client starts from its Last-Event-ID. A client's queue is its
// place in this ring: a client the ring has dropped an unsent event of has
// overflowed its queue.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavelo::web {

using Frame = std::shared_ptr<const std::string>;

class EventRing {
 public:
  EventRing(size_t mostEvents, size_t mostBytes, std::string runTag);

  // Appends an event of that type with that JSON data, dropping the oldest
  // events beyond the bounds (the newest one always stays); returns its N.
  uint64_t Append(std::string_view type, std::string_view json);

  // The N of the oldest event kept (NextId() when none is), and of the next.
  uint64_t FirstId() const { return nextId_ - events_.size(); }
  uint64_t NextId() const { return nextId_; }
  // Up to `most` events from N `from` on: none when `from` is no longer kept.
  std::vector<Frame> From(uint64_t from, size_t most) const;
  size_t Bytes() const { return bytes_; }
  const std::string& RunTag() const { return runTag_; }

 private:
  size_t mostEvents_;
  size_t mostBytes_;
  std::string runTag_;
  std::deque<Frame> events_;
  size_t bytes_ = 0;
  uint64_t nextId_ = 1;
};

// The bytes of one event: "id: RUN.N", "event: TYPE", "data: JSON", and an
// empty line (the JSON holds no line end).
std::string EventFrame(std::string_view runTag, uint64_t id, std::string_view type,
                       std::string_view json);
// The event a client gets first when what it asked to resume from is gone.
inline constexpr char kResetFrame[] = "event: reset\ndata: {}\n\n";

// The N of a Last-Event-ID of this run ("RUN.N"), or nothing.
std::optional<uint64_t> EventNumberOf(std::string_view lastEventId, std::string_view runTag);

// Where a client's stream starts, and whether a reset comes first: after
// the event it names when that is of this run and still kept (or the
// newest); otherwise, and for a new client, the last `replay` events kept,
// with a reset when it named an event.
struct StreamStart {
  uint64_t from = 1;
  bool reset = false;
};
StreamStart StartOfStream(uint64_t firstId, uint64_t nextId, std::string_view runTag,
                          const std::string* lastEventId, size_t replay);

}  // namespace tavelo::web
