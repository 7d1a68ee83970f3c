// The IA-32 harness of the glue tests, for the process switches of this program.
#include "../glue/harness.S"
