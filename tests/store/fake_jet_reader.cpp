// A stand-in for kvirt-jet-reader in the tests of the Jet source's checks: called as the reader
// is (MEMORY_BYTES CPU_SECONDS FILE), it answers as the name of FILE (without its extension)
// says, with a sound answer, a broken one, a crash or a hang, so that every check of the program
// on the reader's answer and on its end is shown without relying on how the library fails.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "store/upkeep/JetReaderProtocol.h"

namespace {

using namespace jetreader;

// Writes the low sizeof(T) bytes of a number, least significant first, whatever the byte order of
// the machine: a uint32 of 7 becomes 07 00 00 00.
template <typename T>
void Put(std::string& to, T value) {
    // The value is widened to 64 bits before the shift, so that a shift by up to 56 is defined for
    // the narrow types too; a negative number keeps its two's complement bytes.
    for (size_t i = 0; i < sizeof(T); ++i)
        to.push_back(char((std::uint64_t(value) >> (8 * i)) & 0xff));
}

// One type byte, four bytes of length, then the payload; the length counts the payload alone.
// End(2) is thus 1 + 4 + 8 = 13 bytes.
std::string Frame(TFrame type, const std::string& payload) {
    std::string frame(1, char(type));
    Put(frame, std::uint32_t(payload.size()));
    return frame + payload;
}

// The defaults give a sound header, so a mode spoils one argument and leaves the rest right.
// Exactly sizeof(kMagic) bytes are read from `magic`, so a replacement must be at least that long.
std::string Header(std::int64_t rows, std::uint16_t version = kVersion, const char* magic = kMagic,
                   TFormat format = TFormat::Jet4) {
    std::string payload(magic, sizeof(kMagic));
    Put(payload, version);
    payload.push_back(char(format));
    Put(payload, rows);
    return Frame(TFrame::Header, payload);
}

// The length is in bytes, not characters, and the text is not checked, which lets the modes below
// send broken UTF-8. Text("77") is the kind, 02 00 00 00 and two digits: 7 bytes.
std::string Text(const std::string& text) {
    std::string value(1, char(TValueKind::Text));
    Put(value, std::uint32_t(text.size()));
    return value + text;
}
// Eight bytes follow the kind whatever the number, so one beyond 32 bits can be sent as well.
std::string Integer(std::int64_t number) {
    std::string value(1, char(TValueKind::Integer));
    Put(value, number);
    return value;
}
std::string Null() {
    return std::string(1, char(TValueKind::Null));
}

// A sound bag: "N", package N, recipient, nulls, symbol 2, name.
std::string Bag(int n) {
    const std::string number = std::to_string(n);
    return Frame(TFrame::Row, Text(number) + Integer(n) + Text("ООО «Клиент " + number + "»") +
                                  Null() + Null() + Integer(2) + Text("Фамилия " + number));
}

// `rows` is what the frame claims; nothing here ties it to the rows sent.
std::string End(std::int64_t rows) {
    std::string payload;
    Put(payload, rows);
    return Frame(TFrame::End, payload);
}

// The payload is 18 bytes for every refusal: kind, detail and two eight-byte numbers, which are 0
// where a refusal has nothing to say in them.
std::string Refusal(TRefusal kind, TDamage detail, std::int64_t first, std::int64_t second) {
    std::string payload(1, char(kind));
    payload.push_back(char(detail));
    Put(payload, first);
    Put(payload, second);
    return Frame(TFrame::Refusal, payload);
}

// A row of seven values whose value at `column` is `value`, the others null.
std::string RowWith(size_t column, const std::string& value) {
    std::string values;
    // `value` comes already encoded and goes in as it is, so it may be malformed while the frame's
    // own length stays right.
    for (size_t i = 0; i < kColumns; ++i) values += i == column ? value : Null();
    return Frame(TFrame::Row, values);
}

// Goes straight to the descriptor with no buffer of its own, so what was written before a crash or
// a hang has already left the process.
void Write(const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // A pipe may take fewer bytes than offered; the loop goes on from the first byte not
        // taken.
        const ssize_t written = ::write(STDOUT_FILENO, bytes.data() + done, bytes.size() - done);
        if (written <= 0) _exit(9);
        done += size_t(written);
    }
}

[[noreturn]] void Hang() {
    // pause() returns after a handled signal, hence the loop: only a signal that ends the process
    // gets out of it.
    for (;;) ::pause();
}

// The descriptors open in this process, "0 1 2".
std::string OpenDescriptors() {
    std::string list;
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return "?";
    // Reading the folder takes a descriptor itself, which would be listed too; it is left out, so
    // that 0, 1, 2 and the folder's 3 give "0 1 2".
    const int own = ::dirfd(folder);
    std::string numbers[64];
    int count = 0;
    while (const dirent* entry = ::readdir(folder)) {
        if (entry->d_name[0] == '.' || std::atoi(entry->d_name) == own) continue;
        if (count < 64) numbers[count++] = entry->d_name;
    }
    ::closedir(folder);
    // In ascending order, for a plain comparison.
    for (int i = 0; i < count; ++i)
        for (int j = i + 1; j < count; ++j)
            if (std::stoi(numbers[j]) < std::stoi(numbers[i])) std::swap(numbers[i], numbers[j]);
    for (int i = 0; i < count; ++i) list += (i ? " " : "") + numbers[i];
    return list;
}

std::string LinkOf(const char* path) {
    char target[256] = {};
    // readlink() adds no terminating zero, so the string is built from the returned size; a link
    // that cannot be read gives "?".
    const ssize_t size = ::readlink(path, target, sizeof(target) - 1);
    return size > 0 ? std::string(target, size_t(size)) : "?";
}

}  // namespace

extern char** environ;

#ifdef __SANITIZE_ADDRESS__
// In the sanitizer build: the stand-in's crash is its answer, so SIGSEGV is left to end it.
extern "C" const char* __asan_default_options();
extern "C" const char* __asan_default_options() {
    return "handle_segv=0";
}
#endif

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::string mode = argv[3];
    // The folders go first, so that a dot in a folder's name does not count:
    // "/tmp/a.b/cut-row.mdb" becomes "cut-row.mdb", then "cut-row". Without a slash rfind() gives
    // npos, and npos + 1 is 0, which keeps the whole name.
    mode = mode.substr(mode.rfind('/') + 1);
    mode = mode.substr(0, mode.find('.'));

    // FILE is never opened: its name alone picks the answer.
    if (mode == "sound") {
        Write(Header(2) + Bag(1) + Bag(2) + End(2));
    } else if (mode == "descriptors") {
        int variables = 0;
        while (environ[variables] != nullptr) ++variables;
        // What the reader was given: its descriptors, where its standard input and error lead,
        // its environment and its limits.
        Write(Header(1) +
              Frame(TFrame::Row,
                    Text(OpenDescriptors()) + Null() + Text(LinkOf("/proc/self/fd/0")) +
                        Text(LinkOf("/proc/self/fd/2")) + Text(std::to_string(variables)) + Null() +
                        Text(std::string(argv[1]) + " " + argv[2])) +
              End(1));
    } else if (mode == "nothing") {
    } else if (mode == "cut-header") {
        // Ten bytes hold the type, the length and five bytes of payload, fewer than the length
        // states.
        Write(Header(2).substr(0, 10));
    } else if (mode == "short") {
        // Whole frames only, but three rows are stated, one comes and no End follows, though the
        // exit status is 0.
        Write(Header(3) + Bag(1));
    } else if (mode == "cut-row") {
        const std::string row = Bag(2);
        Write(Header(2) + Bag(1) + row.substr(0, row.size() / 2));
    } else if (mode == "garbage") {
        Write("0000 01 00 00 00 4a 65 74 20 ...... dump of a page\n");
    } else if (mode == "bad-magic") {
        Write(Header(1, kVersion, "KVIRTJEX") + Bag(1) + End(1));
    } else if (mode == "bad-version") {
        Write(Header(1, kVersion + 1) + Bag(1) + End(1));
    } else if (mode == "bad-format") {
        Write(Header(1, kVersion, kMagic, TFormat(7)) + Bag(1) + End(1));
    } else if (mode == "too-many-stated") {
        // 2^40 rows are stated, over a million million, and one is sent.
        Write(Header(std::int64_t(1) << 40) + Bag(1) + End(1));
    } else if (mode == "unknown-frame") {
        // The odd frame is well formed, with a right length of 1, so only its type is at fault.
        Write(Header(1) + Frame(TFrame('Q'), "x") + Bag(1) + End(1));
    } else if (mode == "rows-beyond-stated") {
        // End agrees with the two rows sent; the header's 1 is what they exceed.
        Write(Header(1) + Bag(1) + Bag(2) + End(2));
    } else if (mode == "end-miscounted") {
        Write(Header(2) + Bag(1) + Bag(2) + End(3));
    } else if (mode == "after-end") {
        Write(Header(1) + Bag(1) + End(1) + "x");
    } else if (mode == "bad-utf8") {
        // C3 opens a two-byte sequence, and 28 is "(", not a continuation byte.
        Write(Header(1) + RowWith(2, Text("ООО \xC3\x28")) + End(1));
    } else if (mode == "surrogate") {
        // ED A0 80 would be U+D800, a surrogate, which UTF-8 does not allow.
        Write(Header(1) + RowWith(6, Text("\xED\xA0\x80")) + End(1));
    } else if (mode == "overlong") {
        // C0 AF is "/" spread over two bytes where one is enough.
        Write(Header(1) + RowWith(0, Text("\xC0\xAF")) + End(1));
    } else if (mode == "text-in-integer") {
        Write(Header(1) + RowWith(1, Text("77")) + End(1));
    } else if (mode == "integer-in-text") {
        Write(Header(1) + RowWith(3, Integer(77)) + End(1));
    } else if (mode == "integer-too-large") {
        // 2^40 fits the eight bytes of the frame but not a 32-bit integer.
        Write(Header(1) + RowWith(5, Integer(std::int64_t(1) << 40)) + End(1));
    } else if (mode == "unknown-kind") {
        Write(Header(1) + RowWith(4, std::string(1, '\x09')) + End(1));
    } else if (mode == "text-too-long") {
        // One-byte letters, so the text is one over the limit in bytes and in characters alike.
        Write(Header(1) + RowWith(2, Text(std::string(kMaxText + 1, 'a'))) + End(1));
    } else if (mode == "text-length-beyond-row") {
        // The text claims 100 bytes and has 3. It stands in the last column, so no later value can
        // be taken for the rest of it, and the frame's own length is right.
        std::string value(1, char(TValueKind::Text));
        Put(value, std::uint32_t(100));
        Write(Header(1) + RowWith(6, value + "abc") + End(1));
    } else if (mode == "row-too-long") {
        Write(Header(1) + Frame(TFrame::Row, std::string(kMaxRowPayload + 1, '\0')) + End(1));
    } else if (mode == "row-with-more") {
        std::string values;
        for (size_t i = 0; i < kColumns + 1; ++i) values += Null();
        Write(Header(1) + Frame(TFrame::Row, values) + End(1));
    } else if (mode == "flood") {
        Write(Header(1));
        for (;;) Write(Bag(1));
    } else if (mode == "segv") {
        Write(Header(2) + Bag(1));
        std::raise(SIGSEGV);
    } else if (mode == "exit-3") {
        // The answer is complete and sound; only the exit status tells that the run failed.
        Write(Header(1) + Bag(1) + End(1));
        return 3;
    } else if (mode == "hang") {
        Write(Header(2) + Bag(1));
        Hang();
    } else if (mode == "silent-hang") {
        Hang();
    } else if (mode == "closed-hang") {
        // With the output closed the other side sees its end after a sound answer, yet the process
        // lives on, so waiting for the end of output alone does not show that it has ended.
        Write(Header(1) + Bag(1) + End(1));
        ::close(STDOUT_FILENO);
        Hang();
    } else if (mode == "no-clients") {
        Write(Refusal(TRefusal::NoClientsTable, TDamage::None, 0, 0));
    } else if (mode == "missing-column") {
        // Columns count from 0, so 6 is the last of the seven and the 7 of the next mode is the
        // first beyond them.
        Write(Refusal(TRefusal::MissingColumn, TDamage::None, 6, 0));
    } else if (mode == "missing-column-out-of-range") {
        Write(Refusal(TRefusal::MissingColumn, TDamage::None, 7, 0));
    } else if (mode == "wrong-kind") {
        Write(Refusal(TRefusal::WrongColumnKind, TDamage::None, 1, 0x07));
    } else if (mode == "rows-missing") {
        // The refusal comes after rows have been sent, and its numbers repeat the case: 7 stated,
        // 1 found.
        Write(Header(7) + Bag(1) + Refusal(TRefusal::Damaged, TDamage::RowsMissing, 7, 1));
    } else if (mode == "unknown-damage") {
        Write(Refusal(TRefusal::Damaged, TDamage(99), 0, 0));
    } else if (mode == "unknown-refusal") {
        Write(Refusal(TRefusal(42), TDamage::None, 0, 0));
    } else {
        return 2;
    }
    // Refusals and broken answers end with 0 too, so there the bytes alone show what is wrong.
    return 0;
}
