// The image kit tests' own reader of image files, independent of the
// engine's loader: the load tests compare the loaded heap with it.
#include "../kit/test_imageReader.cpp"
