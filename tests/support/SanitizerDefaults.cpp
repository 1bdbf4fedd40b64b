// The sanitizers' default options for the test and fuzz binaries, so that running one by hand
// behaves as the sanitizer runs do: the first report ends the run, and only the documented
// suppressions of reports inside the framework (tests/sanitizers/) apply. ASAN_OPTIONS and its
// siblings in the environment still override them. In a build without sanitizers nothing calls
// these.

#ifndef VX7_SANITIZER_SUPPRESSIONS_DIR
 #define VX7_SANITIZER_SUPPRESSIONS_DIR "tests/sanitizers"
#endif

extern "C"
{
    const char* __asan_default_options();
    const char* __ubsan_default_options();
    const char* __tsan_default_options();

    __attribute__ ((used, visibility ("default"))) const char* __asan_default_options()
    {
        return "detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1";
    }

    __attribute__ ((used, visibility ("default"))) const char* __ubsan_default_options()
    {
        return "print_stacktrace=1:halt_on_error=1:suppressions=" VX7_SANITIZER_SUPPRESSIONS_DIR "/ubsan.supp";
    }

    __attribute__ ((used, visibility ("default"))) const char* __tsan_default_options()
    {
        return "halt_on_error=1:second_deadlock_stack=1";
    }
}
