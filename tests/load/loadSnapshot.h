// A snapshot written by the tests from a loaded heap with the spaces'
// writers, so that images with what only a running engine makes (a stored
// OldRt, several old segments) can be loaded again.
#pragma once
#include <string>

// Writes the loaded heap to path; answers false when a write failed.
bool writeTestSnapshot(const std::string &path);
