// kvirt-jet-reader: reads the table `Clients` of a Jet 4 database with mdbtools' libmdb and
// writes its rows to standard output in the answer format of store/upkeep/JetReaderProtocol.h. The
// program starts it for every Jet file it brings over, so that a library that loops or crashes on
// a damaged file takes only this process with it; the program ends it when it overruns its time.
//
//   kvirt-jet-reader MEMORY_BYTES CPU_SECONDS FILE
//
// Before the file is opened its own limits are set: address space MEMORY_BYTES, processor time
// CPU_SECONDS, no core file, no file written. Exit status: 0 an answer was written (the rows or a
// refusal), 2 a bad command line, 3 the limits could not be set, 4 the answer could not be written.
// The library's own messages and dumps go to standard error and to /dev/null, never into the
// answer.
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>

#include "tools/JetReader.h"

namespace {

bool ParseNumber(const char* text, unsigned long long* value) {
    char* end = nullptr;
    errno = 0;
    *value = std::strtoull(text, &end, 10);
    return errno == 0 && end != text && *end == '\0' && *value > 0;
}

bool SetLimit(int resource, rlim_t soft, rlim_t hard) {
    const rlimit limit{soft, hard};
    return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

#ifdef __SANITIZE_ADDRESS__
// In the sanitizer build the reader ends as in the release build, whose bounds the tests check:
// new heap memory is left as the allocator finds it, not filled (on some damaged files libmdb
// reads memory it never wrote, and whether it then loops, crashes or finishes depends on it), and
// a crash of the library is left to end the process by its signal (the sanitizers' report would
// go to /dev/null, where the reader's standard error leads).
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "max_malloc_fill_size=0:handle_segv=0:handle_sigbus=0";
}
#endif

int main(int argc, char** argv) {
    unsigned long long memory = 0;
    unsigned long long cpu = 0;
    if (argc != 4 || !ParseNumber(argv[1], &memory) || !ParseNumber(argv[2], &cpu)) return 2;
    // Ended with the program that started it; its own limits before the file is touched. The
    // processor limit's soft part sends SIGXCPU, the hard one a second later SIGKILL.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
#ifdef KVIRT_READER_NO_MEMORY_LIMIT
    const bool memoryLimited = memory > 0;
#else
    const bool memoryLimited = SetLimit(RLIMIT_AS, memory, memory);
#endif
    if (!memoryLimited || !SetLimit(RLIMIT_CORE, 0, 0) || !SetLimit(RLIMIT_CPU, cpu, cpu + 1) ||
        !SetLimit(RLIMIT_FSIZE, 0, 0))
        return 3;

    // The library prints dumps of pages it cannot read on standard output: the answer keeps the
    // pipe to itself, and standard output goes nowhere.
    const int pipe = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (pipe < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 4;
    ::close(null);

    WriteJetAnswer(argv[3], pipe);
    return 0;
}
