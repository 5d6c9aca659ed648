// Encoding speed of our QR encoder against libqrencode and qrcodegen on the same inputs, each
// peer choosing its own mask as ours does, and the peak heap of one version-40 encoding.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <qrencode.h>

#include <qrcodegen/qrcodegen.hpp>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "bench/TimesReporter.h"
#include "qr/QRCodeGenerator.h"
#include "text/Utf8.h"

// ---- heap accounting of operator new, for the peak of one encoding ----

namespace {
// Running balance, in usable bytes, of blocks allocated minus blocks freed while gCounting is set.
// It can go below zero, since a block allocated before counting began may be freed during it.
std::atomic<long long> gHeapNow{0};
std::atomic<long long> gHeapPeak{0};
std::atomic<bool> gCounting{false};

// Zero bytes still ask malloc for one, because operator new must return a non-null pointer. The
// amount added is malloc_usable_size, not the requested size, so that CountedFree, which may have
// only the pointer, subtracts the same figure.
void* CountedAlloc(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr) throw std::bad_alloc();
    if (gCounting.load(std::memory_order_relaxed)) {
        const long long now = gHeapNow += static_cast<long long>(malloc_usable_size(p));
        long long peak = gHeapPeak.load();
        // A failed exchange reloads peak, so the loop ends either by storing now or on finding
        // that another thread has already stored a value at least as high.
        while (now > peak && !gHeapPeak.compare_exchange_weak(peak, now)) {
        }
    }
    return p;
}

// The usable size must be read before std::free, while the block still exists.
void CountedFree(void* p) {
    if (p == nullptr) return;
    if (gCounting.load(std::memory_order_relaxed))
        gHeapNow -= static_cast<long long>(malloc_usable_size(p));
    std::free(p);
}
}  // namespace

// These replacements apply to the whole program, including the benchmark library's own C++
// allocations, which is why counting is switched by a flag. Memory taken by calling malloc
// directly does not pass through here.
void* operator new(std::size_t size) {
    return CountedAlloc(size);
}
void* operator new[](std::size_t size) {
    return CountedAlloc(size);
}
void operator delete(void* p) noexcept {
    CountedFree(p);
}
void operator delete[](void* p) noexcept {
    CountedFree(p);
}
// The sized forms ignore the size, since CountedFree asks the allocator for it.
void operator delete(void* p, std::size_t) noexcept {
    CountedFree(p);
}
void operator delete[](void* p, std::size_t) noexcept {
    CountedFree(p);
}

namespace {

// ---- the inputs ----

const std::u16string kPayload =
    u"№ сумки:105;\r\n№ пакета:77;\r\nПолучатель:ООО Ромашка;\r\n"
    u"Транзитный счет:40702810900000000001;\r\nСумма:1000,7 руб.;\r\nКассовый символ:2;\r\n";

struct Case {
    std::u16string Text;              // what our generator is given
    std::vector<unsigned char> Data;  // what the peers are given: the same segment's data
    QRencodeMode PeerMode;
    int Version;  // 0: the smallest that fits
};

// The peers' bytes start with the UTF-8 byte order mark EF BB BF, while Text goes to our generator
// without it.
Case MakePayload() {
    const std::string bytes = "\xEF\xBB\xBF" + Utf16ToUtf8(kPayload);
    return {kPayload, {bytes.begin(), bytes.end()}, QR_MODE_8, 0};
}

// 2953 bytes is the full capacity of version 40 at level L in byte mode, so one more character
// would not fit.
Case MakeBytes2953() {
    std::u16string text;
    std::vector<unsigned char> data;
    for (int i = 0; i < 2953; ++i) {
        const char c = static_cast<char>('a' + i % 26);
        text.push_back(static_cast<char16_t>(c));
        data.push_back(static_cast<unsigned char>(c));
    }
    return {text, data, QR_MODE_8, 40};
}

// 7089 digits fill version 40-L in numeric mode. The i / 10 term shifts each group of ten: i = 0
// gives 0, while i = 10 gives (70 + 1) % 10 = 1.
Case MakeDigits7089() {
    std::u16string text;
    std::vector<unsigned char> data;
    for (int i = 0; i < 7089; ++i) {
        const char c = static_cast<char>('0' + (i * 7 + i / 10) % 10);
        text.push_back(static_cast<char16_t>(c));
        data.push_back(static_cast<unsigned char>(c));
    }
    return {text, data, QR_MODE_NUM, 40};
}

// The index must be 0 to 2, in the order of kCaseNames. The cases are built on the first call,
// which the benchmarks make before their timed loops.
const Case& CaseFor(int which) {
    static const Case cases[3] = {MakePayload(), MakeBytes2953(), MakeDigits7089()};
    return cases[which];
}

const char* const kCaseNames[3] = {"payload", "bytes2953_40L", "digits7089_40L"};

// ---- the encoders ----

void Ours(benchmark::State& state) {
    const Case& c = CaseFor(static_cast<int>(state.range(0)));
    TQRCodeGenerator generator;
    for (auto _ : state) {
        generator.BeginChanges();
        generator.SetText(c.Text);
        generator.EndChanges(true);
        benchmark::DoNotOptimize(generator.Modules());
    }
    // Checked once after the loop, and only for the cases that name a version; the payload's 0
    // leaves the choice open.
    if (c.Version != 0 && generator.VersionNumber() != c.Version) state.SkipWithError("version");
}

void Qrencode(benchmark::State& state) {
    const Case& c = CaseFor(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        // Version 0 lets libqrencode pick the smallest symbol that fits.
        QRinput* input = QRinput_new2(c.Version, QR_ECLEVEL_L);
        QRinput_append(input, c.PeerMode, static_cast<int>(c.Data.size()), c.Data.data());
        QRcode* code = QRcode_encodeInput(input);
        if (code == nullptr) {
            state.SkipWithError("libqrencode refused the input");
            // The input stays the caller's even when encoding fails, so it is freed here before
            // leaving the loop.
            QRinput_free(input);
            break;
        }
        benchmark::DoNotOptimize(code->data);
        QRcode_free(code);
        QRinput_free(input);
    }
}

void Qrcodegen(benchmark::State& state) {
    using qrcodegen::QrCode;
    using qrcodegen::QrSegment;
    const Case& c = CaseFor(static_cast<int>(state.range(0)));
    // makeNumeric needs a null-terminated string, so this one is made once, outside the timing.
    const std::string text(c.Data.begin(), c.Data.end());
    for (auto _ : state) {
        std::vector<QrSegment> segments;
        if (c.PeerMode == QR_MODE_NUM)
            segments.push_back(QrSegment::makeNumeric(text.c_str()));
        else
            segments.push_back(
                QrSegment::makeBytes(std::vector<std::uint8_t>(c.Data.begin(), c.Data.end())));
        // Version 0 becomes the range 1 to 40, and version 40 becomes 40 to 40. In the call below,
        // -1 has the library choose the mask, and false keeps it from raising the error correction
        // above LOW.
        const int minVersion = c.Version == 0 ? 1 : c.Version;
        const int maxVersion = c.Version == 0 ? 40 : c.Version;
        QrCode code =
            QrCode::encodeSegments(segments, QrCode::Ecc::LOW, minVersion, maxVersion, -1, false);
        benchmark::DoNotOptimize(code.getSize());
    }
}

// Collects the mean time of each run to print the ratios after the table.

long long PeakHeapOfOneEncoding(const Case& c) {
    // Constructed before counting starts, so the peak covers only what SetText allocates on top of
    // the generator's initial state.
    TQRCodeGenerator generator;
    gHeapNow = 0;
    gHeapPeak = 0;
    gCounting = true;
    generator.SetText(c.Text);
    gCounting = false;
    return gHeapPeak.load();
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 0; i < 3; ++i) {
        // Arg(i) also appends the index to the benchmark's name, giving for example
        // "ours/payload/0".
        benchmark::RegisterBenchmark((std::string("ours/") + kCaseNames[i]).c_str(), Ours)->Arg(i);
        benchmark::RegisterBenchmark((std::string("libqrencode/") + kCaseNames[i]).c_str(),
                                     Qrencode)
            ->Arg(i);
        benchmark::RegisterBenchmark((std::string("qrcodegen/") + kCaseNames[i]).c_str(), Qrcodegen)
            ->Arg(i);
    }
    benchmark::Initialize(&argc, argv);
    TimesReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);

    std::printf("\nOur time as a ratio to each peer's (below 1: ours is faster)\n");
    for (int i = 0; i < 3; ++i) {
        // Rebuilds the registered name's ending, such as "/bytes2953_40L/1"; it must match the
        // registration above or the lookup finds nothing.
        const std::string suffix = std::string("/") + kCaseNames[i] + "/" + std::to_string(i);
        auto find = [&](const char* who) {
            const auto it = reporter.Times.find(who + suffix);
            return it == reporter.Times.end() ? 0.0 : it->second;
        };
        const double ours = find("ours"), qrencode = find("libqrencode"), gen = find("qrcodegen");
        // A case lacking any of its three times, for example through a benchmark filter, gets no
        // row, which also avoids dividing by zero.
        if (ours <= 0 || qrencode <= 0 || gen <= 0) continue;
        // The faster peer has the smaller time: with ours at 2, libqrencode at 4 and qrcodegen at
        // 8, the row shows 0.500, 0.250 and 0.500.
        const double faster = qrencode < gen ? qrencode : gen;
        std::printf("  %-16s ours/libqrencode %.3f   ours/qrcodegen %.3f   ours/faster peer %.3f\n",
                    kCaseNames[i], ours / qrencode, ours / gen, ours / faster);
    }
    // Case 1 is the 2953-byte text. It is fully built as the argument before counting begins, so
    // its own strings are not in the peak.
    const long long peak = PeakHeapOfOneEncoding(CaseFor(1));
    std::printf("\nPeak heap of one version-40-L encoding (2953 bytes): %lld bytes (%.1f KiB)\n",
                peak, static_cast<double>(peak) / 1024.0);
    benchmark::Shutdown();
    return 0;
}
