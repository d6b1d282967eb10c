// The monitor's side of the web console (TAVELO_WEB): the console lines
// copied to it as the terminal shows them, the board's state it shows, and
// what the monitor keeps of the requests it takes. Its entry points are
// declared in monitor.h with the other units'; web_console.cpp has the
// rules. Nothing here is made or touched while the web console is off.
#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/host.h"
#include "web/traffic.h"
#include "web/web_console.h"

namespace tavelo::core {

// The terminal seam the monitor writes its console through: the host's,
// passed on unchanged; while the web console serves, every console line
// is also published to it as the terminal shows it (without its line end;
// empty lines left out), and an open line is published as it stands
// before the monitor sleeps (a note leaves its line open until the next
// one begins with a line end, which then publishes nothing more). It also
// keeps what an action printed, for the action's answer.
class ConsoleTap : public host::Terminal {
 public:
  explicit ConsoleTap(host::Terminal& inner) : inner_(inner) {}

  // From now on the lines go to `console` as well (nullptr: no more).
  void PublishTo(web::WebConsole* console);
  // The open line, as far as it is not published yet.
  void Flush();
  // What the console is given from now until TakeNote, the line ends and
  // the blanks around it left out: the note an action printed.
  void BeginNote();
  std::string TakeNote();

  void WriteConsole(const std::string& bytes) override;
  void WriteStandardOutput(const std::string& bytes) override { inner_.WriteStandardOutput(bytes); }
  void WriteStandardError(const std::string& bytes) override { inner_.WriteStandardError(bytes); }
  void MarkConsoleLine(const host::LineMark& mark) override { inner_.MarkConsoleLine(mark); }
  void WriteLogLine(const host::LogLine& line) override { inner_.WriteLogLine(line); }
  int TerminalRows() override { return inner_.TerminalRows(); }
  host::KeyRead ReadKey() override { return inner_.ReadKey(); }
  void WaitForKey(int milliseconds) override;
  host::Wake Wait(int milliseconds, const host::WatchedBoard* board,
                  host::WebService* web) override;

 private:
  // A line longer than this is published in parts (the console has no
  // such lines; a board's bytes without a line end must not grow it).
  static constexpr std::size_t kLongestLine = std::size_t{64} * 1024;

  void Take(std::string_view bytes);
  void EndLine();
  void PublishRest(std::size_t shown);

  host::Terminal& inner_;
  web::WebConsole* console_ = nullptr;
  std::string open_;           // the bytes of the line not ended yet
  std::size_t published_ = 0;  // of them, published already (before a wait)
  bool noting_ = false;
  std::string note_;
};

// What the monitor keeps for the web console while it serves.
class WebSide {
 public:
  explicit WebSide(host::Host& h) : tap(h.terminal), service_(h.web) {}
  // A server still serving is ended before the console it reads goes.
  ~WebSide();
  WebSide(const WebSide&) = delete;
  WebSide& operator=(const WebSide&) = delete;

  bool Serving() const { return serving_; }
  // The server serves `console`: its lines are published from now on.
  void StartedServing();
  // The server ended; the console stays for what the monitor still holds.
  void EndServing();

  ConsoleTap tap;
  std::unique_ptr<web::WebConsole> console;
  // Requests taken from the console and not done yet: those after a log
  // clear, which are done at the wait after its reopen.
  std::deque<web::MonitorRequest> pending;

  // The board's state read from the base (the hold counter, the held
  // messages, the messages stored in each hour): read again at the wait
  // after each cycle and each command, unknown until then and when the
  // base cannot be read.
  bool factsDue = true;
  std::optional<int> holdCounter;
  std::optional<int> held;
  std::optional<web::TrafficCounts> traffic;
  int trafficHour = -1;  // the hour (since 1970) the counts end at
  // The last busy state of this run.
  std::optional<web::BoardStatus::Busy> busy;
  // The status as last published (its JSON), so that only a change is.
  std::string statusJson;

 private:
  host::WebService& service_;
  bool serving_ = false;
};

}  // namespace tavelo::core
