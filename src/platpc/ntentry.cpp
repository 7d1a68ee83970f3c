// Process entry of the engine executable.
int main(int argc, char **argv) { return 0; }
