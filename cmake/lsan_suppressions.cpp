// Leaks the leak checker is not to report in a sanitized player: memory the PulseAudio
// client library keeps until the process ends, which is not the program's to free. The
// list of suppressions used stays off standard error, which the tests compare.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libpulse.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}
