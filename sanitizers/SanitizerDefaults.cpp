// Linked into every program of the sanitizer build: LeakSanitizer's suppressions (lsan.supp),
// built in rather than named in the environment, so that they hold for a program started with
// an empty environment too.
extern "C" const char* __lsan_default_suppressions();

extern "C" const char* __lsan_default_suppressions() {
    return
#include "LsanSuppressions.inc"
        ;
}
