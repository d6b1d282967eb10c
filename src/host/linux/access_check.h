// What this process may do with a file of the board on Linux, for the
// self-check (BoardDirectory::CheckAccess): the permissions as the system
// would apply them (faccessat with the effective ids), the owners and
// their names, an access control list, a read lease tried and given back,
// and who this process is.
#pragma once

#include <string>

#include "host/board_directory.h"

namespace tavelo::host {

// The name is reached by the rules of walk.h, as every open reaches it.
Fault CheckAccessOf(const std::string& name, AccessCheck* check);

// This process: its effective user and group and its other groups, by
// their names.
ProcessIdentity ThisProcess();

}  // namespace tavelo::host
