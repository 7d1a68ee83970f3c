// The platform calls of the engine, implemented on Linux.
#pragma once
#include "hostTypes.h"
#include "hostError.h"
#include "hostMemory.h"
#include "hostThread.h"
#include "hostFile.h"
#include "hostResource.h"
#include "hostProfile.h"
#include "hostUser.h"
#include "hostEventLog.h"
#include "hostSignal.h"
#include "hostConsole.h"
#include "hostSystem.h"
