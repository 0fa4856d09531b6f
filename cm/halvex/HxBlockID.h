// Names of the blocks this system defines.
#pragma once

#include <string>

class cmHxBlockManager;

// "ZV", the local time as yymmddHHMMSS on the process's clock, and a
// two-digit counter of the process running 01 to 99 and then from 01 again:
// 16 characters. Names the manager holds (its table or its keep list) are
// passed over, so a wrap within one second never repeats a name in use;
// with every counter value held, the last one drawn is returned. Called
// from the negotiation thread only, holding the manager's lock when one is
// given.
std::string generateBlockID(cmHxBlockManager *manager = nullptr);
