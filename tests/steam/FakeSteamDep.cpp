// A library the Windows stand-in for the Steam client library can import,
// so the tests can tell where the loader looked for the libraries it needs.
extern "C" __declspec(dllexport) int FakeSteamDepAnswer() { return 1; }
