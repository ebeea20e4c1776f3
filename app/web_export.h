// tarnmap-render MAP --web DIR: the map as a folder a browser opens, a pyramid of tiles
// with a page around it.
#pragma once

#include <optional>

// When the command line asks for --web, carries it out and gives the exit status;
// otherwise nullopt and the caller goes on with its own command line.
std::optional<int> run_web_command(int argc, char** argv);
