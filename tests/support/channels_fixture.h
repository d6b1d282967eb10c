// Shared by the channel layer's tests: a FakeHost with a channel table on
// it, and the error an operation raises.
#pragma once

#include <functional>
#include <string>

#include "host/fake/host.h"
#include "textio/channels.h"
#include "textio/errors.h"

namespace tavelo::textio {

// The error number that `op` raises, or 0 when it raises none.
inline int ErrorOf(const std::function<void()>& op) {
  try {
    op();
  } catch (const Error& e) {
    return e.number();
  }
  return 0;
}

// The error that `op` raises, with the failure it carries; error 0 without
// one when it raises none.
inline Error RaisedBy(const std::function<void()>& op) {
  try {
    op();
  } catch (const Error& e) {
    return e;
  }
  return Error(0);
}

struct ChannelsTest {
  host::FakeHost host;
  Channels channels{host};
};

}  // namespace tavelo::textio
