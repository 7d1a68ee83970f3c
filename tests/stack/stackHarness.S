// The IA-32 harness of the glue tests, for the protocol tests of this program.
#include "../glue/harness.S"
