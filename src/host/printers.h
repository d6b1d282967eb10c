// The printer seam of the host: the printer ports, and what output to a
// device needs beyond its writes: the printer's status before a byte, the
// reader of a FIFO (a printer spooler) and the wait for it, and the jobs of
// a printer on a CUPS queue. The handles are those of the file system seam
// (types.h): a port opened here is written with FileSystem::WriteAt and
// closed with FileSystem::Close, and a FIFO or device opened by name there
// is drained here. LinuxFileSystem (host/linux/files.h) gives the real one;
// FakeFileSystem (host/fake/files.h) a scriptable printer for the tests.
#pragma once

#include <cstdint>
#include <string>

#include "host/cups.h"
#include "host/types.h"

namespace tavelo::host {

// What a printer port is and how it stands, found without printing
// (Printers::CheckPrinter).
struct PrinterCheck {
  PrinterSetting setting;  // a device's path, or a CUPS queue
  // The environment variable that set it ("TAVELO_LPT1"); "" for the
  // default device, chosen because nothing set one.
  std::string variable;
  // A device: whether something is at the path, and what it is
  // (kCharacterDevice, kFifo, ...; kNone for a regular file).
  bool exists = false;
  Finding kind = Finding::kNone;
  // A character device opened and asked: its status (kNone ready,
  // kPaperOut, kOffLine, kWriteFault), or why it did not open, with the
  // system's error code.
  Fault status = Fault::kNone;
  int systemError = 0;
  // A CUPS queue: its name (the default destination's, once found), and
  // its state, or how far the request came and why.
  std::string queue;
  CupsQueueState state;
  std::string message;  // what OpenPrinter would say of its fault
};

class Printers {
 public:
  virtual ~Printers() = default;

  // Printer port 1 to 3, a character device. kNoDevice when the printer is
  // absent.
  virtual Fault OpenPrinter(int port, Opened* opened) = 0;
  // Printer status before a byte: kNone, kPaperOut, kOffLine or kWriteFault
  // (a printer on a CUPS queue also kNoDevice: no server, or no queue).
  // Devices that do not answer give kNone.
  virtual Fault PrinterStatus(Handle handle) = 0;
  // Output to a FIFO (a printer spooler): the bytes written that its reader
  // has not taken yet; on a printer on a CUPS queue the bytes of the job
  // not handed over yet; 0 for anything else.
  virtual int64_t Unread(Handle handle) = 0;
  // Waits, sleeping between looks, until the reader of a FIFO has taken
  // every byte written to it. When the reader goes away with bytes still
  // unread, or a stop signal ends the wait, gives kWriteFault with *unread
  // the bytes left. A printer on a CUPS queue hands its job over here: kNone
  // when the server accepted it, else the fault of the queue's state or of
  // the refusal (kNoDevice, kOffLine, kPaperOut, kWriteFault) with *unread
  // the whole job, which is dropped. Anything else: kNone at once.
  virtual Fault Drain(Handle handle, int64_t* unread) = 0;
  // A device that keeps its output as jobs (Opened::jobLimit above 0):
  // hands the job over as Drain does, except its last `keep` bytes (a report
  // block under way), which begin the next job. A job that is not accepted
  // is dropped whole, the kept bytes too, and *unread counts them all. On
  // anything but a device that keeps jobs: as Drain.
  virtual Fault HandOverJob(Handle handle, int64_t keep, int64_t* unread) = 0;
  // Output a device keeps for a job not handed on yet (a printer on a CUPS
  // queue, whose job goes at Drain): gives back up to the last `bytes`
  // bytes of it, so that a report block cut off is not printed; returns
  // how many it gave back. A device that sends every byte at once keeps
  // them all: 0.
  virtual int64_t TakeBack(Handle handle, int64_t bytes) = 0;

  // What OpenPrinter(port) would give now, and how the printer stands,
  // found without printing anything: a character device is opened and its
  // status asked; a FIFO is not opened (its reader, a spooler, would see
  // the end of its input), so whether a reader waits is not known; a CUPS
  // queue is looked up and its state asked. kNone when the open would
  // succeed (a queue that rejects jobs or is stopped opens), else its
  // fault (kNoDevice, kPathNotFound, kOffLine, ...).
  virtual Fault CheckPrinter(int port, PrinterCheck* check) = 0;
};

}  // namespace tavelo::host
