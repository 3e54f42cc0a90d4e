// Linux: no windows to make.
int run_windows(int, char**) { return 3; }
