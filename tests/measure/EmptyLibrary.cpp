// A shared library that exports none of the functions measure looks up.
extern "C" __attribute__((visibility("default"))) int measure_test_unrelated() { return 0; }
