// A snapshot written by the tests from a loaded heap with the spaces'
// writers, so that images with what only a running engine makes (a stored
// OldRt, several old segments) can be loaded again.
#pragma once
#include <string>

// Writes the loaded heap to path; answers false when a write failed.  With
// freeChain the image is one of minor version 1, whose header holds all
// free old space as one chain instead of the free-list heads.
bool writeTestSnapshot(const std::string &path, bool freeChain = false);
