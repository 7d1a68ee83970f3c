// What the debug printers write to dbgStream while a test runs them.
#pragma once
#include <functional>
#include <string>

std::string captureDbgStream(const std::function<void()> &fn);
