// A library that stands for one planted in a program's current folder: the
// system-library loader must never find it.
extern "C" __declspec(dllexport) int korvex_planted_probe() { return 42; }
