// Window classes of the engine's windows, registered at platform start.
#pragma once

// Answers 1, or 0 when a class cannot be registered (exit status 3).
int ntRegisterWindowClasses();
// Makes ntRegisterWindowClasses fail, so that tests see start-up give up.
extern bool ntWindowClassesFail;
