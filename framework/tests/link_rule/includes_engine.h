// A header that reaches into the engine past the library's exports; the link rule must refuse it.
#pragma once

#include "sorvik_net/protocol/channel.h"
