#pragma once

#include "MsgDispatcher.h"

// Everything the service's dispatcher registers: the three handler objects
// with their commands, then the dispatcher's own three alert commands.
DispatcherCommands kelCommands();
