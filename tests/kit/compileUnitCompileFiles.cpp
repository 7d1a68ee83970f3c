// The compiler's sources, built into the kit tests (the imagekit tool is an
// executable, not a library); one file per unit keeps their local names apart.
#include "../../tools/imagekit/ikCompileFiles.cpp"
