// Under Wine: a script run by the host's /bin/sh, the way the tests on Linux run their tools.
#pragma once

#include <string>

// Starts the host's /bin/sh on the script at the host path script, without waiting for it
// (Wine gives no handle to wait on for a host program). Empty when it started; else why not.
std::string start_host_shell(const std::string& script);
